// Page arithmetic, the checkbox selection with Shift ranges, and the full id
// list a drop on one page sends.

export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

export const clampPage = (pageIndex: number, count: number): number => Math.min(Math.max(0, pageIndex), count - 1);

export function pageRange(pageIndex: number, pageSize: number, total: number): { start: number; end: number } {
  return {
    start: total === 0 ? 0 : pageIndex * pageSize + 1,
    end: Math.min(total, (pageIndex + 1) * pageSize),
  };
}

export type Selection = { selected: ReadonlySet<number>; anchor: number | null };

// One checkbox click: with Shift, from an anchor on the same page, every row of
// the page between the two takes the new value; otherwise only this row.
export function clickCheckbox(
  sel: Selection,
  pageIds: readonly number[],
  id: number,
  checked: boolean,
  shift: boolean,
): Selection {
  const selected = new Set(sel.selected);
  const from = sel.anchor === null ? -1 : pageIds.indexOf(sel.anchor);
  const to = pageIds.indexOf(id);
  const range = shift && from >= 0 && to >= 0 && sel.anchor !== id ? pageIds.slice(Math.min(from, to), Math.max(from, to) + 1) : [id];
  for (const each of range) {
    if (checked) selected.add(each);
    else selected.delete(each);
  }
  return { selected, anchor: id };
}

export function pageChecked(selected: ReadonlySet<number>, pageIds: readonly number[]): boolean | 'mixed' {
  let count = 0;
  for (const id of pageIds) if (selected.has(id)) count++;
  return count === 0 ? false : count === pageIds.length ? true : 'mixed';
}

export function setPage(selected: ReadonlySet<number>, pageIds: readonly number[], checked: boolean): Set<number> {
  const next = new Set(selected);
  for (const id of pageIds) {
    if (checked) next.add(id);
    else next.delete(id);
  }
  return next;
}

// The full manual order with the dropped page's slice put in place.
export function orderAfterDrop(
  allIds: readonly number[],
  pageIndex: number,
  pageSize: number,
  pageOrder: readonly number[],
): number[] {
  const start = pageIndex * pageSize;
  return [...allIds.slice(0, start), ...pageOrder, ...allIds.slice(start + pageOrder.length)];
}
