// The rows of a long list drawn only around the visible part of its scroll
// area (a table's page, a picker's options): each estimated first, then
// measured, keyed by its record's id, with two spacers standing for the rows
// above and below.

import {
  elementScroll,
  measureElement,
  observeElementOffset,
  observeElementRect,
  Virtualizer,
  type VirtualItem,
} from '@tanstack/svelte-virtual';
import { onMount } from 'svelte';

type Kind = string | boolean;

export type VirtualRowsOptions<R> = {
  rows: () => readonly R[];
  key: (row: R) => number | string;
  // Off while every row of the page must be drawn (a drag-and-drop list needs them all), or while
  // the list is not shown.
  enabled: () => boolean;
  // Rows of one kind have one height: a row not drawn yet is estimated at the height last measured
  // for its kind, since a wrong guess moves every row after it when it comes into view. Before one
  // is measured, at `estimate`: one height for all, or one per kind.
  kind?: (row: R) => Kind;
  estimate?: number | ((kind: Kind) => number);
  overscan?: number;
  // Room above the first row and below the last, held by the spacers.
  padding?: number;
};

export class VirtualRows<R> {
  scroller = $state<HTMLElement | null>(null);
  items = $state.raw<VirtualItem[]>([]);
  #total = $state(0);
  // The height all rows stand for, the spacers' room included.
  get total(): number {
    return this.#total;
  }
  readonly padTop = $derived(this.items.length > 0 ? this.items[0].start : 0);
  readonly padBottom = $derived(this.items.length > 0 ? this.#total - this.items[this.items.length - 1].end : 0);

  readonly #virtualizer: Virtualizer<HTMLElement, HTMLElement>;

  // Call while the list's component initialises.
  constructor(o: VirtualRowsOptions<R>) {
    const estimate = o.estimate ?? 44;
    const sizes = new Map<Kind, number>();
    const kind = o.kind ?? (() => true);
    const guess = (row: R | undefined) => {
      const k = row === undefined ? true : kind(row);
      return sizes.get(k) ?? (typeof estimate === 'number' ? estimate : estimate(k));
    };
    this.#virtualizer = new Virtualizer<HTMLElement, HTMLElement>({
      count: 0,
      getScrollElement: () => this.scroller,
      estimateSize: (i) => guess(o.rows()[i]),
      overscan: o.overscan ?? 12,
      paddingStart: o.padding ?? 0,
      paddingEnd: o.padding ?? 0,
      observeElementRect,
      observeElementOffset,
      scrollToFn: elementScroll,
      // A row's size comes from the resize observer, after the frame's one layout. Read when the row
      // mounts, it would lay the table out again for every row coming into view.
      measureElement: (el, entry, v) => {
        const index = Number(el.dataset.index);
        if (!entry) return v.measurementsCache[index]?.size ?? guess(o.rows()[index]);
        const size = measureElement(el, entry, v);
        const row = o.rows()[index];
        if (row !== undefined) sizes.set(kind(row), size);
        return size;
      },
      onChange: (v) => {
        this.items = v.getVirtualItems();
        this.#total = v.getTotalSize();
      },
    });
    const virtualizer = this.#virtualizer;

    $effect(() => {
      const rows = o.rows();
      const on = o.enabled();
      virtualizer.setOptions({
        ...virtualizer.options,
        count: on ? rows.length : 0,
        getItemKey: (i) => (rows[i] === undefined ? i : o.key(rows[i])),
      });
      // Reading the scroll area's size while every row is drawn would lay out the whole page in
      // the middle of drawing it.
      if (!on) {
        this.items = [];
        this.#total = 0;
        return;
      }
      virtualizer._willUpdate();
      this.items = virtualizer.getVirtualItems();
      this.#total = virtualizer.getTotalSize();
    });

    onMount(() => virtualizer._didMount());
  }

  // The attachment of a drawn row, which carries its index in `data-index`.
  readonly measure = (node: HTMLElement): void => {
    this.#virtualizer.measureElement(node);
  };

  // Scrolls the row at `index` into view ("auto": no further than it takes) or to the middle. It is
  // drawn from the scroll's event on, before the next paint. Call once the spacers are drawn: the
  // browser clamps a scroll past the content it holds.
  scrollTo(index: number, align: 'auto' | 'center' = 'auto'): void {
    this.#virtualizer.scrollToIndex(index, { align });
  }

  drawn(index: number): boolean {
    return this.items.some((item) => item.index === index);
  }
}
