// The search of a table: a row matches when one of its texts contains the
// trimmed, lower-cased query.

import { inIdleSlices } from '$lib/idle';

// The texts of a row that the search looks in; a missing one counts as empty.
export type SearchTexts<R> = (row: R) => readonly (string | null | undefined)[];

const SEPARATOR = '\u0000';

// A row's texts lower-cased and joined by a character no one types, made the first time a search
// reads the row and kept as long as the row object lives.
const haystacks = new WeakMap<SearchTexts<never>, WeakMap<object, string>>();

export function haystackOf<R extends object>(texts: SearchTexts<R>, row: R): string {
  let cache = haystacks.get(texts as SearchTexts<never>);
  if (cache === undefined) {
    cache = new WeakMap();
    haystacks.set(texts as SearchTexts<never>, cache);
  }
  let haystack = cache.get(row);
  if (haystack === undefined) {
    // Joined first and lower-cased once: the first search after a load makes 10,000 of these.
    const list = texts(row);
    let joined = list[0] ?? '';
    for (let i = 1; i < list.length; i++) joined += SEPARATOR + (list[i] ?? '');
    haystack = joined.toLowerCase();
    cache.set(row, haystack);
  }
  return haystack;
}

export const searchQuery = (text: string): string => text.trim().toLowerCase();

// An empty query gives the same array back, so nothing after it recomputes.
export function filterBySearch<R extends object>(rows: R[], text: string, texts: SearchTexts<R>): R[] {
  const needle = searchQuery(text);
  if (needle === '') return rows;
  return rows.filter((row) => haystackOf(texts, row).includes(needle));
}

// Makes the rows' search texts in slices of idle time, so that the first keystroke after a new
// list only filters; a row not reached yet makes its own when a search asks. Returns the cancel.
export function prepareSearch<R extends object>(rows: R[], texts: SearchTexts<R>): () => void {
  return inIdleSlices(rows.length, (i) => void haystackOf(texts, rows[i]));
}
