// Sorting of the Profiles table: which columns sort, what they compare, how a
// header click changes the sort list, and a stable multi-key sort in which rows
// equal on every key keep their manual order.

import type { ProfileState } from '$lib/bindings';
import type { SortKey } from '$lib/viewState';
import { timezoneOf, type ProfileRow } from './rows';

export type { SortKey };

type SortColumn = { header: string; value: (row: ProfileRow) => string | number; numeric?: boolean };

export const SORT_COLUMNS: Record<string, SortColumn> = {
  name: { header: 'Profile', value: (r) => r.name },
  status: { header: 'Status', value: (r) => r.statusName ?? '' },
  platform: { header: 'Platform', value: (r) => r.account_platform ?? '' },
  proxy: { header: 'Proxy', value: (r) => r.proxyName ?? r.proxyHost ?? '' },
  // Agent-ready profiles first: switched on, then those that could be.
  mcp: { header: 'MCP', value: (r) => (r.mcp_enabled ? 0 : r.account_token ? 1 : 2), numeric: true },
  timezone: { header: 'Timezone', value: (r) => timezoneOf(r) ?? '' },
  notes: { header: 'Notes', value: (r) => r.notes ?? '' },
};

export const isSortable = (id: string): boolean => id in SORT_COLUMNS;

// Text columns start ascending; the number column starts with its largest values.
export const firstDesc = (id: string): boolean => SORT_COLUMNS[id]?.numeric === true;

export const STATE_ORDER: Record<ProfileState, number> = { running: 0, starting: 1, stopping: 2, crashed: 3, idle: 4 };

// The direction after `desc` in a column's cycle, or null once the cycle is done.
function nextDesc(id: string, desc: boolean): boolean | null {
  return desc === firstDesc(id) ? !desc : null;
}

export function clickSort(sorting: readonly SortKey[], id: string, shift: boolean): SortKey[] {
  if (!isSortable(id)) return [...sorting];
  const at = sorting.findIndex((k) => k.id === id);
  const key = at >= 0 ? sorting[at] : null;
  if (shift || (key !== null && at === sorting.length - 1)) {
    if (key === null) return [...sorting, { id, desc: firstDesc(id) }];
    const next = nextDesc(id, key.desc);
    if (next === null) return sorting.filter((k) => k.id !== id);
    return sorting.map((k) => (k.id === id ? { id, desc: next } : k));
  }
  if (key === null) return [{ id, desc: firstDesc(id) }];
  // A key further up becomes the only one and moves on; past its cycle it starts over.
  return [{ id, desc: nextDesc(id, key.desc) ?? firstDesc(id) }];
}

export function sortState(sorting: readonly SortKey[], id: string): 'asc' | 'desc' | null {
  const key = sorting.find((k) => k.id === id);
  return key ? (key.desc ? 'desc' : 'asc') : null;
}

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

// A row's lower-cased text of each column, worked out the first time a sort reads it and kept with
// the row, which a refresh keeps when its profile did not change.
const sortKeys = new Map<string, WeakMap<ProfileRow, string | number>>();
function keysOf(id: string, rows: readonly ProfileRow[]): (string | number)[] {
  let cache = sortKeys.get(id);
  if (cache === undefined) {
    cache = new WeakMap();
    sortKeys.set(id, cache);
  }
  const column = SORT_COLUMNS[id];
  return rows.map((row) => {
    let key = cache.get(row);
    if (key === undefined) {
      const value = column.value(row);
      key = typeof value === 'string' ? value.toLowerCase() : value;
      cache.set(row, key);
    }
    return key;
  });
}

// Rows in the order of the sort keys; the input order breaks ties. An empty list is the manual order.
export function sortRows(rows: ProfileRow[], sorting: readonly SortKey[]): ProfileRow[] {
  const keys = sorting.filter((k) => isSortable(k.id));
  if (keys.length === 0) return rows;
  const values = keys.map((k) => keysOf(k.id, rows));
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
