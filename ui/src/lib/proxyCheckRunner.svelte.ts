// Proxy checks of one screen, keyed by whatever the screen's rows are keyed
// by (a profile id on Profiles, a proxy id on Proxies). Its maps are reactive
// per key, so a table redraws only the rows whose check changed.

import { SvelteMap } from 'svelte/reactivity';
import { toast } from 'svelte-sonner';
import { errorText } from './api';
import { bidi, isolated } from './bidi';
import type { ProxyCheckInput, ProxyCheckResult } from './bindings';
import { joinCheck } from './proxyActions';
import { toastPlace, withoutSecrets } from './proxyCheck';
import { POOL_LIMITS, runPool } from './runPool';

export type CheckAccessors<T, K> = {
  input: (item: T) => ProxyCheckInput | null;
  id: (item: T) => K;
  name: (item: T) => string;
};

export type SeedEntry<K> = { id: K; result: ProxyCheckResult; at: number };

export class ProxyCheckRunner<T, K = number> {
  readonly loading = new SvelteMap<K, boolean>();
  readonly checks = new SvelteMap<K, ProxyCheckResult>();
  readonly checkedAt = new SvelteMap<K, number>();
  readonly #of: CheckAccessors<T, K>;
  readonly #asked = new Map<K, number>();

  constructor(accessors: CheckAccessors<T, K>) {
    this.#of = accessors;
  }

  // `rethrow`: a failed command reaches the caller instead of ending as none.
  async check(item: T, quiet = false, { rethrow = false }: { rethrow?: boolean } = {}): Promise<ProxyCheckResult | null> {
    const input = this.#of.input(item);
    if (!input) return null;
    const key = this.#of.id(item);
    const name = this.#of.name(item);
    const secrets = [input];
    // A newer check of the key, or a clear, makes this one's answer stale for the key.
    const asked = (this.#asked.get(key) ?? 0) + 1;
    this.#asked.set(key, asked);
    this.loading.set(key, true);
    const toastId = quiet ? undefined : toast.loading(bidi`Checking ${name}…`);
    try {
      const result = await joinCheck(input);
      if (this.#asked.get(key) === asked) this.set(key, result, Date.now());
      if (toastId !== undefined) {
        if (result.ok) toast.success(withoutSecrets(bidi`${name}: ${toastPlace(result)}`, secrets), { id: toastId });
        else toast.error(withoutSecrets(bidi`${name}: ${result.message || 'proxy failed'}`, secrets), { id: toastId });
      }
      return result;
    } catch (e) {
      if (toastId !== undefined) toast.error(withoutSecrets(bidi`${name}: ${errorText(e)}`, secrets), { id: toastId });
      if (rethrow) throw e;
      return null;
    } finally {
      if (this.#asked.get(key) === asked) this.loading.delete(key);
    }
  }

  // Quiet checks, a few at a time, then one summary toast.
  async checkMany(items: readonly T[], onResult?: (item: T, result: ProxyCheckResult | null) => void): Promise<void> {
    const checkable = items.filter((item) => this.#of.input(item) !== null);
    if (checkable.length === 0) {
      toast.info('No proxies to check');
      return;
    }
    const failed: string[] = [];
    await runPool(checkable, POOL_LIMITS.check, async (item) => {
      const result = await this.check(item, true);
      if (!result || !result.ok) failed.push(this.#of.name(item));
      onResult?.(item, result);
    });
    const n = checkable.length;
    if (failed.length === 0) toast.success(`Checked ${n} proxies — all OK`);
    else toast.error(`Checked ${n}: ${n - failed.length} OK, ${failed.length} failed: ${failed.map(isolated).join(', ')}`);
  }

  // Stored results fill only keys that have none yet: a result of this run is newer.
  seed(entries: readonly SeedEntry<K>[]): void {
    for (const e of entries) {
      if (!this.checks.has(e.id)) this.set(e.id, e.result, e.at);
    }
  }

  set(key: K, result: ProxyCheckResult, at: number): void {
    this.checks.set(key, result);
    this.checkedAt.set(key, at);
  }

  setLoading(key: K, on: boolean): void {
    if (on) this.loading.set(key, true);
    else this.loading.delete(key);
  }

  clear(key: K): void {
    this.#asked.set(key, (this.#asked.get(key) ?? 0) + 1);
    this.checks.delete(key);
    this.checkedAt.delete(key);
    this.loading.delete(key);
  }
}
