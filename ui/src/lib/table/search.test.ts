import { describe, expect, test } from 'vitest';
import { filterBySearch, SearchMemo, type SearchTexts } from './search';

type Row = { id: number; name: string; note: string | null };
const texts: SearchTexts<Row> = (r) => [r.name, r.note];
const names = ['p1', 'p12', 'p123', 'P1234', 'q12', 'x', 'p2 12'];
const list = (): Row[] => names.map((name, i) => ({ id: i + 1, name, note: i === 5 ? 'see p12' : null }));
const ids = (rows: Row[]) => rows.map((r) => r.id);

describe('a search kept over one list', () => {
  test('answers every query of a typing session as a search of the whole list would', () => {
    const rows = list();
    const memo = new SearchMemo<Row>();
    const session = ['p', 'p1', 'p12', ' P12 ', 'p123', 'p1234', 'p123', 'p12', 'p1', '', '12', '2 1', 'p2', 'zz', 'p12'];
    expect(session.map((q) => ids(memo.filter(rows, q, texts)))).toEqual(session.map((q) => ids(filterBySearch(rows, q, texts))));
  });

  test('a list with an edited row finds the row by its new name, not by its old one', () => {
    const memo = new SearchMemo<Row>();
    const before = list();
    expect(ids(memo.filter(before, 'p12', texts))).toEqual([2, 3, 4, 6]);
    const after = before.map((r) => (r.id === 2 ? { ...r, name: 'renamed' } : r));
    expect(ids(memo.filter(after, 'p12', texts))).toEqual([3, 4, 6]);
    expect(ids(memo.filter(after, 'renamed', texts))).toEqual([2]);
    // Back to the first list, as a refresh that undid the edit hands over a list again.
    expect(ids(memo.filter(before, 'renamed', texts))).toEqual([]);
  });
});
