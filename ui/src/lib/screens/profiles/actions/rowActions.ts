// What the Profiles screen's row and bulk controls do: start and stop, one or
// many, Stop all, tags, status, the agent switch and IP rotation. Each reports
// its outcome in a toast.

import { toast } from 'svelte-sonner';
import { api, errorText } from '$lib/api';
import { isolated } from '$lib/bidi';
import type { ProfileState } from '$lib/bindings';
import { rotateIp, rotationLink } from '$lib/proxyActions';
import { POOL_LIMITS, runPool } from '$lib/runPool';
import type { ProfileRow } from '../table/rows';
import type { ProfilesScreen } from '../table/screen.svelte';

const blank = (v: string | null) => v === null || v.trim() === '';
const LIVE: ReadonlySet<ProfileState> = new Set(['starting', 'running', 'stopping']);

export function rowActions(screen: ProfilesScreen) {
  const store = screen.store;

  // Resolves to the failure's message, or null on success.
  async function startOne(row: ProfileRow): Promise<string | null> {
    screen.busy.set(row.id, true);
    store.setState(row.id, 'starting');
    // The launch looks up the proxy's exit: the row's check spins meanwhile.
    const looksUp = row.proxy_id !== null && (row.webrtc_mode === 'real' || blank(row.timezone) || blank(row.locale));
    if (looksUp) screen.checks.setLoading(row.id, true);
    try {
      await api.start(row.id);
      return null;
    } catch (e) {
      store.setState(row.id, 'idle');
      return errorText(e);
    } finally {
      screen.busy.delete(row.id);
      if (looksUp) screen.checks.setLoading(row.id, false);
    }
  }

  async function stopOne(row: ProfileRow): Promise<string | null> {
    screen.busy.set(row.id, true);
    store.setState(row.id, 'stopping');
    try {
      await api.stop(row.id);
      return null;
    } catch (e) {
      // The stop did not happen as asked: show what the core says is running, not "Stopping".
      try {
        const running = await api.running();
        store.setState(row.id, running.some((r) => r.id === row.id) ? 'running' : 'idle');
      } catch {
        // Left as it is until the next event or refresh.
      }
      return errorText(e);
    } finally {
      screen.busy.delete(row.id);
    }
  }

  // Rows a bulk start or stop would act on; those with a start or stop in flight are left out
  // (the core would refuse them as busy).
  const startable = (rows: readonly ProfileRow[]) =>
    rows.filter((r) => store.stateOf(r.id) === 'idle' && !screen.busy.get(r.id));
  const stoppable = (rows: readonly ProfileRow[]) =>
    rows.filter((r) => (store.stateOf(r.id) === 'running' || store.stateOf(r.id) === 'starting') && !screen.busy.get(r.id));

  async function many(
    rows: ProfileRow[],
    limit: number,
    one: (row: ProfileRow) => Promise<string | null>,
    verb: string,
  ): Promise<void> {
    if (rows.length === 0) return;
    const failed: string[] = [];
    await runPool(rows, limit, async (row) => {
      if ((await one(row)) !== null) failed.push(row.name);
    });
    const n = rows.length;
    if (failed.length === 0) toast.success(`${verb} ${n} profiles`);
    else toast.error(`${verb} ${n - failed.length}/${n}; failed: ${failed.map(isolated).join(', ')}`);
  }

  // The store shows a write at once and reloads behind it. Resolves to whether the write was made.
  async function write(what: () => Promise<unknown>, failure: string): Promise<boolean> {
    try {
      await what();
      return true;
    } catch (e) {
      toast.error(`${failure}: ${errorText(e)}`);
      return false;
    }
  }

  return {
    startable,
    stoppable,

    async start(row: ProfileRow) {
      const failure = await startOne(row);
      if (failure !== null) toast.error(`Start failed: ${failure}`);
    },

    async stop(row: ProfileRow) {
      const failure = await stopOne(row);
      if (failure !== null) toast.error(`Stop failed: ${failure}`);
    },

    startMany: (rows: readonly ProfileRow[]) => many(startable(rows), POOL_LIMITS.start, startOne, 'Started'),
    stopMany: (rows: readonly ProfileRow[]) => many(stoppable(rows), POOL_LIMITS.stop, stopOne, 'Stopped'),
    checkMany: (rows: readonly ProfileRow[]) => screen.checks.checkMany(rows),
    check: (row: ProfileRow) => void screen.checks.check(row),

    async stopAll() {
      const before = [...store.states].filter(([, s]) => LIVE.has(s)).map(([id]) => id);
      try {
        await api.stopAll();
      } catch (e) {
        toast.error(`Stop all failed: ${errorText(e)}`);
        return;
      }
      let still: number[] = [];
      try {
        const running = new Set((await api.running()).map((r) => r.id));
        still = before.filter((id) => running.has(id));
      } catch {
        // Nothing better to go on than the answer: it said all stopped.
      }
      if (still.length === 0) {
        toast.success('Stopped all profiles');
        return;
      }
      const names = still.map((id) => store.profiles.find((p) => p.id === id)?.name ?? `#${id}`);
      toast.error(`Stopped ${before.length - still.length} of ${before.length}; still running: ${names.map(isolated).join(', ')}`);
    },

    // Removes the tag from every row when all have it, else adds it to all.
    toggleTag(rows: readonly ProfileRow[], tagId: number) {
      const ids = rows.map((r) => r.id);
      if (ids.length === 0) return Promise.resolve(true);
      const all = rows.every((r) => store.tagIdsOf(r.id).includes(tagId));
      return all
        ? write(() => store.removeTags(ids, [tagId]), 'Untagging failed')
        : write(() => store.addTags(ids, [tagId]), 'Tagging failed');
    },

    setStatusMany: (rows: readonly ProfileRow[], statusId: number | null) =>
      write(() => store.setStatus(rows.map((r) => r.id), statusId), 'Set status failed'),
    setStatus: (row: ProfileRow, statusId: number | null) =>
      write(() => store.setStatus([row.id], statusId), 'Set status failed'),
    toggleMcp: (row: ProfileRow, enabled: boolean) =>
      write(() => store.setMcpEnabled(row.id, enabled), 'MCP toggle failed'),

    async rotate(row: ProfileRow) {
      const proxy = row.proxy_id === null ? undefined : store.proxyById.get(row.proxy_id);
      const url = rotationLink(proxy);
      if (url === null || screen.rotating.get(row.id)) return;
      screen.rotating.set(row.id, true);
      try {
        await rotateIp(url, {
          name: row.name,
          loading: `${row.name} IP`,
          secrets: [proxy],
          proxy,
          then: () => screen.checks.check(row, true),
        });
      } finally {
        screen.rotating.delete(row.id);
      }
    },
  };
}

export type RowActions = ReturnType<typeof rowActions>;
