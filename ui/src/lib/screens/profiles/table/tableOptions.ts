// The Profiles table on the kit: what its columns sort by, what its search
// looks in, and its facets.

import { columnLayout } from '$lib/table/columns';
import type { TableOptions } from '$lib/table/tableState.svelte';
import type { SortColumns } from '$lib/table/sorting';
import { PROFILE_TABLE } from '$lib/table/viewState';
import { defaultFacets, facetsActive, filterByFacets, type ProfileFacets, type StateOf } from './facets';
import { profileSearchTexts, timezoneOf, type ProfileRow } from './rows';

export const PROFILE_SORT: SortColumns<ProfileRow> = {
  name: { header: 'Profile', value: (r) => r.name },
  status: { header: 'Status', value: (r) => r.statusName ?? '' },
  platform: { header: 'Platform', value: (r) => r.account_platform ?? '' },
  proxy: { header: 'Proxy', value: (r) => r.proxyName ?? r.proxyHost ?? '' },
  // Agent-ready profiles first: switched on, then those that could be.
  mcp: { header: 'MCP', value: (r) => (r.mcp_enabled ? 0 : r.account_token ? 1 : 2), firstDesc: true },
  timezone: { header: 'Timezone', value: (r) => timezoneOf(r) ?? '' },
  notes: { header: 'Notes', value: (r) => r.notes ?? '' },
};

// Every column but the name is fixed and the name takes the rest.
export const PROFILE_LAYOUT = columnLayout({
  drag: { width: 36 },
  select: { width: 36 },
  state: { width: 116 },
  name: { width: 180, grows: true },
  status: { width: 120 },
  platform: { width: 110 },
  proxy: { width: 260 },
  mcp: { width: 64 },
  timezone: { width: 150 },
  notes: { width: 220 },
  actions: { width: 64 },
});

export function profileTableOptions(
  rows: () => ProfileRow[],
  loaded: () => boolean,
  stateOf: StateOf,
): TableOptions<ProfileRow, ProfileFacets> {
  return {
    stored: PROFILE_TABLE,
    rows,
    loaded,
    id: (row) => row.id,
    columns: PROFILE_SORT,
    searchTexts: profileSearchTexts,
    emptyFacets: defaultFacets,
    facetsActive,
    // Filtering on run states reads them; without that facet a state change leaves this alone.
    filter: (list, f) => filterByFacets(list, f, stateOf),
    shiftRanges: true,
  };
}
