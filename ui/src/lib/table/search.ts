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

// The searches over one list, kept while the list is the same array (a changed row makes a new
// list): a query typed again after a deleted character answers at once, and a query that contains
// an earlier one looks only among that one's matches, in their order.
const KEPT_SEARCHES = 16;

export class SearchMemo<R extends object> {
  #rows: R[] | null = null;
  #found = new Map<string, R[]>();

  filter(rows: R[], text: string, texts: SearchTexts<R>): R[] {
    const needle = searchQuery(text);
    if (needle === '') return rows;
    if (rows !== this.#rows) {
      this.#rows = rows;
      this.#found.clear();
    }
    let found = this.#found.get(needle);
    if (found === undefined) {
      let within = rows;
      for (const [earlier, matches] of this.#found) {
        if (matches.length < within.length && needle.includes(earlier)) within = matches;
      }
      found = within.filter((row) => haystackOf(texts, row).includes(needle));
      if (this.#found.size >= KEPT_SEARCHES) this.#found.delete(this.#found.keys().next().value!);
      this.#found.set(needle, found);
    }
    return found;
  }
}

// Makes the rows' search texts in slices of idle time, so that the first keystroke after a new
// list only filters; a row not reached yet makes its own when a search asks. Returns the cancel.
export function prepareSearch<R extends object>(rows: R[], texts: SearchTexts<R>): () => void {
  return inIdleSlices(rows.length, (i) => void haystackOf(texts, rows[i]));
}
