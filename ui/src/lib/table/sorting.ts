// Sorting of a table: what a header click does to the sort list, and a stable
// multi-key sort in which rows equal on every key keep their input order.

import type { SortKey } from './viewState';

export type { SortKey };

export type SortColumn<R> = {
  header: string;
  value: (row: R) => string | number;
  // Columns of counts are most useful largest first.
  firstDesc?: boolean;
};

export type SortColumns<R> = Readonly<Record<string, SortColumn<R>>>;

// The direction after `desc` in a column's cycle, or null once the cycle is done.
function nextDesc(first: boolean, desc: boolean): boolean | null {
  return desc === first ? !desc : null;
}

// A plain click on the last key moves it on and keeps the keys before it; on a key further up it
// makes that key the only one. Shift moves a key on in place or appends a new one.
export function clickSort<R>(columns: SortColumns<R>, sorting: readonly SortKey[], id: string, shift: boolean): SortKey[] {
  const column = columns[id];
  if (!column) return [...sorting];
  const first = column.firstDesc === true;
  const at = sorting.findIndex((k) => k.id === id);
  const key = at >= 0 ? sorting[at] : null;
  if (shift || (key !== null && at === sorting.length - 1)) {
    if (key === null) return [...sorting, { id, desc: first }];
    const next = nextDesc(first, key.desc);
    if (next === null) return sorting.filter((k) => k.id !== id);
    return sorting.map((k) => (k.id === id ? { id, desc: next } : k));
  }
  if (key === null) return [{ id, desc: first }];
  // Past its cycle the key starts over.
  return [{ id, desc: nextDesc(first, key.desc) ?? first }];
}

export function sortState(sorting: readonly SortKey[], id: string): 'asc' | 'desc' | null {
  const key = sorting.find((k) => k.id === id);
  return key ? (key.desc ? 'desc' : 'asc') : null;
}

export const SORT_TITLES = {
  asc: 'Sorted ascending — click for descending',
  desc: 'Sorted descending — click to clear',
  none: 'Click to sort',
} as const;

// Case-insensitive, with runs of digits compared by their value ("p2" before "p10").
export function compareNatural(a: string, b: string): number {
  return compareLowered(a.toLowerCase(), b.toLowerCase());
}

function compareLowered(x: string, y: string): number {
  let i = 0;
  let j = 0;
  while (i < x.length && j < y.length) {
    const cx = x.charCodeAt(i);
    const cy = y.charCodeAt(j);
    if (isDigit(cx) && isDigit(cy)) {
      let ei = i;
      while (ei < x.length && isDigit(x.charCodeAt(ei))) ei++;
      let ej = j;
      while (ej < y.length && isDigit(y.charCodeAt(ej))) ej++;
      const d = compareDigits(x.slice(i, ei), y.slice(j, ej));
      if (d !== 0) return d;
      i = ei;
      j = ej;
      continue;
    }
    if (cx !== cy) return cx < cy ? -1 : 1;
    i++;
    j++;
  }
  return x.length - i - (y.length - j);
}

const isDigit = (c: number): boolean => c >= 48 && c <= 57;

// Digit runs of any length, without turning them into numbers that lose digits.
function compareDigits(a: string, b: string): number {
  const x = a.replace(/^0+/, '');
  const y = b.replace(/^0+/, '');
  if (x.length !== y.length) return x.length - y.length;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Each column's lower-cased key of a row, made the first time a sort reads it and kept as long as
// the row object lives: an edit makes only its own row new, so it costs one key.
const keyCaches = new WeakMap<SortColumn<never>, WeakMap<object, string | number>>();

function keysOf<R extends object>(column: SortColumn<R>, rows: R[]): (string | number)[] {
  let cache = keyCaches.get(column as SortColumn<never>);
  if (cache === undefined) {
    cache = new WeakMap();
    keyCaches.set(column as SortColumn<never>, cache);
  }
  const keys: (string | number)[] = new Array(rows.length);
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    let key = cache.get(row);
    if (key === undefined) {
      const value = column.value(row);
      key = typeof value === 'string' ? value.toLowerCase() : value;
      cache.set(row, key);
    }
    keys[i] = key;
  }
  return keys;
}

// Rows in the order of the sort keys; the input order breaks ties. Without a sortable key the same
// array comes back, so nothing after it recomputes.
export function sortRows<R extends object>(rows: R[], sorting: readonly SortKey[], columns: SortColumns<R>): R[] {
  const keys = sorting.filter((k) => k.id in columns);
  if (keys.length === 0) return rows;
  const values = keys.map((k) => keysOf(columns[k.id], rows));
  const order = rows.map((_r, i) => i);
  order.sort((a, b) => {
    for (let k = 0; k < keys.length; k++) {
      const va = values[k][a];
      const vb = values[k][b];
      const d = typeof va === 'number' && typeof vb === 'number' ? va - vb : compareLowered(String(va), String(vb));
      if (d !== 0) return keys[k].desc ? -d : d;
    }
    return a - b;
  });
  return order.map((i) => rows[i]);
}
