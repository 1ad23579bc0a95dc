// The menus, tooltips and copy buttons of a table's cells, built when the pointer or the focus first
// comes to their cell: built for every row up front they cost more than the rest of the row. One
// listener on the table arms the cell under it, so a row coming into view adds no component and
// no listener of its own for them. A cell names itself in `data-arm`; it stays armed for good.

import { tick } from 'svelte';
import { SvelteSet } from 'svelte/reactivity';

export class Arming {
  readonly #armed = new SvelteSet<string>();

  has(key: string): boolean {
    return this.#armed.has(key);
  }

  // The table's pointerover and focusin handler.
  readonly arm = (e: Event): void => {
    const cell = e.target instanceof Element ? e.target.closest<HTMLElement>('[data-arm]') : null;
    const key = cell?.dataset.arm;
    if (!cell || !key || this.#armed.has(key)) return;
    this.#armed.add(key);
    if (e.type !== 'focusin') return;
    // The focused light control made way for the full one: the focus moves on to it.
    void tick().then(() => {
      if (cell.isConnected && !cell.contains(document.activeElement)) cell.querySelector<HTMLElement>('button, [tabindex]')?.focus();
    });
  };
}
