// The facet filter of the Profiles table. Facet members are kept
// as arrays in the order they were added: the chips show that order and a saved
// view stores it.

import type { ProfileState } from '$lib/bindings';
import type { HasProxyFacet, ProfileFacets } from '$lib/table/viewState';
import { hasProxy, type ProfileRow } from './rows';

export type { ProfileFacets };

export const defaultFacets = (): ProfileFacets => ({ tagIds: [], statusIds: [], states: [], hasProxy: 'any' });

export function facetCount(f: ProfileFacets): number {
  return f.tagIds.length + f.statusIds.length + f.states.length + (f.hasProxy === 'any' ? 0 : 1);
}

export const facetsActive = (f: ProfileFacets): boolean => facetCount(f) > 0;

// The list with `value` added at its end, or taken out when it is there.
export function toggled<T>(list: readonly T[], value: T): T[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

export function withHasProxy(f: ProfileFacets, hasProxy: HasProxyFacet): ProfileFacets {
  return { ...f, hasProxy };
}

export type StateOf = (id: number) => ProfileState;

// A filter that keeps every row gives the same list back, so nothing downstream recomputes for it.
export function filterByFacets(rows: ProfileRow[], f: ProfileFacets, stateOf: StateOf): ProfileRow[] {
  if (!facetsActive(f)) return rows;
  const tags = new Set(f.tagIds);
  const statuses = new Set(f.statusIds);
  const states = new Set(f.states);
  return rows.filter(
    (row) =>
      (tags.size === 0 || row.tagIds.some((id) => tags.has(id))) &&
      (statuses.size === 0 || (row.status_id !== null && statuses.has(row.status_id))) &&
      (states.size === 0 || states.has(stateOf(row.id))) &&
      (f.hasProxy === 'any' || (f.hasProxy === 'yes') === hasProxy(row)),
  );
}
