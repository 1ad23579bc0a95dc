// What the Profiles screen holds beside the shared store: the table's state
// from the kit, the per-row flags and the proxy checks. Rows depend on the
// store's lists, never on the run states, so a state change recomputes only
// what reads states.

import { SvelteMap } from 'svelte/reactivity';
import { untrack } from 'svelte';
import type { ProfileState, ProxyCheckResult } from '$lib/bindings';
import { parseCheckResult, toCheckInput } from '$lib/proxyCheck';
import { ProxyCheckRunner } from '$lib/proxyCheckRunner.svelte';
import type { ProfileStore } from '$lib/stores/profileStore.svelte';
import { orderAfterDrop } from '$lib/table/paging';
import { TableState } from '$lib/table/tableState.svelte';
import type { SavedView } from '$lib/table/viewState';
import type { ProfileFacets } from './facets';
import { rowCacheOf, type ProfileRow } from './rows';
import { profileTableOptions } from './tableOptions';

export type ProfileView = SavedView<ProfileFacets>;

export class ProfilesScreen extends TableState<ProfileRow, ProfileFacets> {
  readonly store: ProfileStore;

  // Flags of rows whose start or stop, or whose proxy's rotation, is in flight.
  readonly busy = new SvelteMap<number, boolean>();
  readonly rotating = new SvelteMap<number, boolean>();
  readonly checks: ProxyCheckRunner<ProfileRow, number>;

  readonly rowById = $derived(new Map(this.rows.map((r) => [r.id, r])));

  constructor(store: ProfileStore) {
    super(
      profileTableOptions(
        () =>
          rowCacheOf(store).build({
            profiles: store.profiles,
            tagIdsOf: (id) => store.tagIdsOf(id),
            tagById: store.tagById,
            statusById: store.statusById,
            proxyById: store.proxyById,
          }),
        () => store.loaded,
        (id) => store.stateOf(id),
      ),
    );
    this.store = store;
    this.checks = new ProxyCheckRunner<ProfileRow, number>({
      input: (row) => {
        const proxy = row.proxy_id === null ? undefined : this.store.proxyById.get(row.proxy_id);
        return proxy ? toCheckInput(proxy) : null;
      },
      id: (row) => row.id,
      name: (row) => row.name,
    });
  }

  stateOf(id: number): ProfileState {
    return this.store.stateOf(id);
  }

  // Run inside the screen's component, beside the table's own tracking.
  override track(): void {
    super.track();
    // Stored checks fill rows that have none yet, whenever profiles or proxies change.
    $effect(() => {
      const entries: { id: number; result: ProxyCheckResult; at: number }[] = [];
      const proxyById = this.store.proxyById;
      // Each proxy's stored result read once, however many profiles use it.
      const results = new Map<number, ProxyCheckResult | null>();
      for (const p of this.store.profiles) {
        const proxy = p.proxy_id === null ? undefined : proxyById.get(p.proxy_id);
        if (!proxy || proxy.last_check_at === null) continue;
        let result = results.get(proxy.id);
        if (result === undefined) {
          result = parseCheckResult(proxy.last_check_result);
          results.set(proxy.id, result);
        }
        if (result) entries.push({ id: p.id, result, at: proxy.last_check_at * 1000 });
      }
      untrack(() => this.checks.seed(entries));
    });
  }

  // A checked result from the core for one library proxy reaches every profile on it.
  proxyChecked(proxyId: number, result: ProxyCheckResult, at: number): void {
    for (const p of this.store.profiles) if (p.proxy_id === proxyId) this.checks.set(p.id, result, at * 1000);
  }

  // After a profile moved to another proxy and the store was read again: the row takes the check the
  // core stored for its proxy now. 'check' when there is none to take but a proxy to check.
  takeStoredCheck(id: number): 'gone' | 'direct' | 'taken' | 'check' {
    const row = this.rowById.get(id);
    if (!row) return 'gone';
    const proxy = row.proxy_id === null ? undefined : this.store.proxyById.get(row.proxy_id);
    if (!proxy) {
      this.checks.clear(id);
      return 'direct';
    }
    const stored = parseCheckResult(proxy.last_check_result);
    if (!stored || proxy.last_check_at === null) {
      this.checks.clear(id);
      return 'check';
    }
    this.checks.set(id, stored, proxy.last_check_at * 1000);
    return 'taken';
  }

  // The full manual order after the current page's rows were dropped into `pageOrder`.
  orderAfterDrop(pageOrder: readonly number[]): number[] {
    return orderAfterDrop(
      this.store.profiles.map((p) => p.id),
      this.pageIndex,
      this.pageSize,
      pageOrder,
    );
  }
}
