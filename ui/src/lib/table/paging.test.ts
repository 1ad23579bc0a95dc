import { describe, expect, test } from 'vitest';
import { clampPage, clickCheckbox, orderAfterDrop, pageChecked, pageCount, pageRange } from './paging';

describe('selection', () => {
  const page = [11, 12, 13, 14, 15];
  const sel = (ids: number[], anchor: number | null) => ({ selected: new Set(ids), anchor });
  test.each([
    { from: sel([], null), id: 13, checked: true, shift: true, to: [13], why: 'Shift without an anchor changes one row' },
    { from: sel([12], 12), id: 14, checked: true, shift: true, to: [12, 13, 14], why: 'Shift fills the range downwards' },
    { from: sel([14], 14), id: 11, checked: true, shift: true, to: [11, 12, 13, 14], why: 'and upwards' },
    { from: sel([11, 12, 13, 14], 11), id: 13, checked: false, shift: true, to: [14], why: 'Shift clears a range too' },
    { from: sel([12], 12), id: 14, checked: true, shift: false, to: [12, 14], why: 'a plain click changes one row' },
    { from: sel([3], 3), id: 14, checked: true, shift: true, to: [3, 14], why: 'an anchor on another page changes only this row' },
    { from: sel([12], 12), id: 12, checked: false, shift: true, to: [], why: 'Shift on the anchor itself changes it alone' },
  ])('$why', ({ from, id, checked, shift, to }) => {
    const next = clickCheckbox(from, page, id, checked, shift);
    expect([...next.selected].sort((a, b) => a - b)).toEqual(to);
    expect(next.anchor).toBe(id);
  });

  test('the header box reads the page only', () => {
    expect(pageChecked(new Set([1, 11, 12]), [11, 12])).toBe(true);
    expect(pageChecked(new Set([11]), [11, 12])).toBe('mixed');
    expect(pageChecked(new Set([1]), [11, 12])).toBe(false);
  });
});

describe('pages and drops', () => {
  test('a drop on page 2 of 50 replaces positions 51 to 100 only', () => {
    const all = Array.from({ length: 130 }, (_v, i) => i + 1);
    const dropped = all.slice(50, 100).reverse();
    const next = orderAfterDrop(all, 1, 50, dropped);
    expect(next).toHaveLength(130);
    expect(next.slice(0, 50)).toEqual(all.slice(0, 50));
    expect(next.slice(50, 100)).toEqual(dropped);
    expect(next.slice(100)).toEqual(all.slice(100));
    // The last, short page.
    expect(orderAfterDrop(all, 2, 50, [130, 101]).slice(100, 102)).toEqual([130, 101]);
  });

  test.each([
    { total: 0, size: 50, index: 0, count: 1, start: 0, end: 0, why: 'no rows: one page, range from 0' },
    { total: 120, size: 50, index: 2, count: 3, start: 101, end: 120, why: 'the last page ends at the total' },
    { total: 100, size: 50, index: 1, count: 2, start: 51, end: 100, why: 'an exact fit adds no page' },
  ])('$why', ({ total, size, index, count, start, end }) => {
    expect(pageCount(total, size)).toBe(count);
    expect(pageRange(index, size, total)).toEqual({ start, end });
  });

  test('a page index past the end is pulled back to the last page', () => {
    expect(clampPage(7, 3)).toBe(2);
    expect(clampPage(-1, 3)).toBe(0);
  });
});
