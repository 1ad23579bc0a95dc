// The bulk import's run: 200 rows a batch, each batch's proxies first, then its profiles.

import type { ProfileImportItem, Proxy } from '$lib/bindings';
import type { ProfileStore } from '$lib/stores/profileStore.svelte';
import { buildImportRow, type ColumnMapping, type ImportOptions, type ImportRow } from './importProfiles';
import { toProxyInput } from '$lib/proxyLine';

export const IMPORT_BATCH = 200;

export type ImportRun = {
  created: number;
  skipped: number;
  cookieFailures: number;
  failedBatches: number;
  /** Without skipping: rows imported without the proxy their line named. */
  withoutProxy: number;
  /** The original row numbers (from 1) of the failed batches' rows. */
  failedRows: number[];
  /** The library proxies the core answered for the rows, new and reused. */
  proxies: Proxy[];
};

// One batch's rows as built, and what building them counted.
type Batch = { start: number; kept: ImportRow[]; skipped: number; withoutProxy: number; numbers: number[] };

export async function runProfileImport(
  store: Pick<ProfileStore, 'importProxies' | 'importProfiles'>,
  rows: string[][],
  numbers: number[],
  mapping: ColumnMapping,
  delimiter: string,
  options: ImportOptions,
  skipErrors: boolean,
  onprogress: (done: number) => Promise<void> | void,
): Promise<ImportRun> {
  const run: ImportRun = { created: 0, skipped: 0, cookieFailures: 0, failedBatches: 0, withoutProxy: 0, failedRows: [], proxies: [] };
  const build = (start: number): Batch | null => {
    if (start >= rows.length) return null;
    const batch: Batch = { start, kept: [], skipped: 0, withoutProxy: 0, numbers: numbers.slice(start, start + IMPORT_BATCH) };
    rows.slice(start, start + IMPORT_BATCH).forEach((row, i) => {
      const built = buildImportRow(row, mapping, delimiter, options, batch.numbers[i]);
      if (built.errors.length > 0 && skipErrors) batch.skipped++;
      else {
        if (built.errors.some((e) => e.startsWith('proxy: '))) batch.withoutProxy++;
        batch.kept.push(built);
      }
    });
    return batch;
  };
  for (let batch = build(0); batch !== null; ) {
    const { start, kept } = batch;
    run.skipped += batch.skipped;
    let next: Batch | null | undefined;
    try {
      const withProxy = kept.filter((r) => r.proxy !== null);
      if (withProxy.length > 0) {
        const stored = await store.importProxies(withProxy.map((r) => toProxyInput(r.proxy!, options.proxyScheme, null)));
        withProxy.forEach((r, i) => (r.input.proxy_id = stored[i].id));
        run.proxies.push(...stored);
      }
      if (kept.length > 0) {
        const items: ProfileImportItem[] = kept.map((r) => ({ input: r.input, cookies_json: r.cookiesJson, origins_json: null }));
        const stored = store.importProfiles(items);
        // The next batch is built while the core stores this one's profiles.
        next = build(start + IMPORT_BATCH);
        const report = await stored;
        run.created += report.created;
        run.cookieFailures += report.cookie_failures;
      }
      run.withoutProxy += batch.withoutProxy;
    } catch {
      run.failedBatches++;
      run.failedRows.push(...batch.numbers);
    }
    await onprogress(Math.min(start + IMPORT_BATCH, rows.length));
    batch = next === undefined ? build(start + IMPORT_BATCH) : next;
  }
  return run;
}

export function importReport(run: ImportRun): string {
  const parts = [`Imported ${run.created} ${run.created === 1 ? 'profile' : 'profiles'}`];
  if (run.skipped > 0) parts.push(`skipped ${run.skipped} with errors`);
  if (run.cookieFailures > 0) parts.push(`${run.cookieFailures} cookie write failures`);
  if (run.withoutProxy > 0) parts.push(`${run.withoutProxy} without their unreadable proxy`);
  const text = parts.join('; ');
  return run.failedBatches > 0 ? `${text}; ${run.failedBatches} batch(es) failed` : text;
}

/** The library after an import whose answers were `answered`, in the core's order: the proxies it
 *  added on top, the last created first, then the library as it was. */
export function withImported(library: readonly Proxy[], answered: readonly Proxy[]): Proxy[] {
  const fresh = new Map(answered.map((p) => [p.id, p]));
  const known = new Set(library.map((p) => p.id));
  const added = [...fresh.values()].filter((p) => !known.has(p.id)).sort((a, b) => b.id - a.id);
  return [...added, ...library.map((p) => fresh.get(p.id) ?? p)];
}
