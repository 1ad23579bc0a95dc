// The interface's one shared copy of the core's data about profiles and
// proxies. Lists are replaced whole (raw state), never mutated in place.
//
// Loads may overlap and answer in any order, so every load and every
// optimistic write takes a sequence number when it is issued, and a field is
// assigned only by an answer newer than the field's last assignment: a slow
// old answer can never bring back a deleted proxy or undo a drag.
//
// A write the core confirmed changes the records it names at once, as a new
// list in which only those records are new objects, and is numbered when it
// lands: a refresh issued before it cannot undo it, the refresh it starts in
// the background (issued after it) brings what else the core changed.

import { createContext } from 'svelte';
import { onReconnect } from '$lib/bridge';
import { api, errorText, events } from '$lib/api';
import type {
  BinaryStatus,
  ImportReport,
  Profile,
  ProfileImportItem,
  ProfileInput,
  ProfileState,
  ProfileStatus,
  ProfileTagLink,
  Proxy,
  ProxyInput,
  ProxyUsage,
  Status,
  Tag,
} from '$lib/bindings';

type Field = 'profiles' | 'binary' | 'tags' | 'statuses' | 'tagsByProfile' | 'proxies' | 'proxyUsage' | 'states';

// One empty list for every profile without tags: the same object each time it is asked for.
const NO_TAGS = Object.freeze([]) as unknown as number[];

const ACTIVE_STATES: ReadonlySet<ProfileState> = new Set(['starting', 'running', 'stopping']);

export class ProfileStore {
  profiles = $state.raw<Profile[]>([]);
  states = $state.raw<ReadonlyMap<number, ProfileState>>(new Map());
  // "Found" until told otherwise keeps the engine banner hidden before the first load.
  binary = $state.raw<BinaryStatus>({ found: true, path: null, variable: '' });
  loaded = $state(false);
  loadError = $state<string | null>(null);
  tags = $state.raw<Tag[]>([]);
  statuses = $state.raw<Status[]>([]);
  tagsByProfile = $state.raw<ReadonlyMap<number, number[]>>(new Map());
  proxies = $state.raw<Proxy[]>([]);
  proxyUsage = $state.raw<ReadonlyMap<number, number>>(new Map());

  readonly tagById = $derived(new Map(this.tags.map((t) => [t.id, t])));
  readonly proxyById = $derived(new Map(this.proxies.map((p) => [p.id, p])));
  readonly statusById = $derived(new Map(this.statuses.map((s) => [s.id, s])));
  readonly runningCount = $derived.by(() => {
    let n = 0;
    for (const state of this.states.values()) if (ACTIVE_STATES.has(state)) n++;
    return n;
  });

  #seq = 0;
  #stamp: Record<Field, number> = {
    profiles: 0,
    binary: 0,
    tags: 0,
    statuses: 0,
    tagsByProfile: 0,
    proxies: 0,
    proxyUsage: 0,
    states: 0,
  };
  // When each profile's state was last set by an event or `setState`.
  #stateStamp = new Map<number, number>();
  #errorStamp = 0;

  #unlisten: (() => void) | null = null;
  #stopReconnect: (() => void) | null = null;
  // Bumped by `dispose`: a subscription still being made for an older life is ended at once.
  #life = 0;
  #subscribing: Promise<void> | null = null;

  usageOf(proxyId: number): number {
    return this.proxyUsage.get(proxyId) ?? 0;
  }

  tagIdsOf(profileId: number): number[] {
    return this.tagsByProfile.get(profileId) ?? NO_TAGS;
  }

  stateOf(profileId: number): ProfileState {
    return this.states.get(profileId) ?? 'idle';
  }

  #next(): number {
    return ++this.#seq;
  }

  // True (and the field stamped) when an answer issued at `seq` may assign `field`.
  #claim(field: Field, seq: number): boolean {
    if (seq <= this.#stamp[field]) return false;
    this.#stamp[field] = seq;
    return true;
  }

  setState(id: number, state: ProfileState): void {
    this.#applyQueued();
    this.#stateStamp.set(id, this.#next());
    const next = new Map(this.states);
    next.set(id, state);
    this.states = next;
  }

  // Run-state events that arrived since the last frame: a burst of them costs
  // one redraw, applied together, in order, at the next frame.
  #queued: ProfileStatus[] = [];
  #frameAsked = false;

  #queueState(status: ProfileStatus): void {
    this.#queued.push(status);
    if (this.#frameAsked) return;
    this.#frameAsked = true;
    nextFrame(() => this.#applyQueued());
  }

  #applyQueued(): void {
    this.#frameAsked = false;
    if (this.#queued.length === 0) return;
    const batch = this.#queued;
    this.#queued = [];
    const next = new Map(this.states);
    for (const { id, state } of batch) {
      this.#stateStamp.set(id, this.#next());
      next.set(id, state);
    }
    this.states = next;
  }

  // `known.proxies`: the library as the caller already has it from the core's answers (a bulk import
  // that only added to it), so that it is not read again whole. Resolves to whether it loaded.
  async refresh(known: { proxies?: Proxy[] } = {}): Promise<boolean> {
    const seq = this.#next();
    try {
      const answers = (known.proxies === undefined ? takeEarly() : null) ?? readAll(known.proxies);
      const [profiles, running, binary, tags, statuses, links, proxies, usage] = await answers;
      // Events that came while the refresh ran are newer than its snapshot.
      this.#applyQueued();
      // Records equal to the ones held keep their objects, and a list equal to the one held stays
      // as it is: what is built from them is built again only for what changed.
      if (this.#claim('profiles', seq)) this.profiles = keepUnchanged(this.profiles, profiles);
      if (this.#claim('binary', seq) && !sameRecord(this.binary, binary)) this.binary = binary;
      if (this.#claim('tags', seq)) this.tags = keepUnchanged(this.tags, tags);
      if (this.#claim('statuses', seq)) this.statuses = keepUnchanged(this.statuses, statuses);
      if (this.#claim('tagsByProfile', seq)) this.tagsByProfile = linksByProfile(links, this.tagsByProfile);
      if (this.#claim('proxies', seq)) this.proxies = keepUnchanged(this.proxies, proxies);
      if (this.#claim('proxyUsage', seq)) this.proxyUsage = sameMap(this.proxyUsage, usageMap(usage));
      if (this.#claim('states', seq)) this.#applyRunning(running.map((r) => r.id), seq);
      this.#outcome(seq, null);
      return true;
    } catch (e) {
      this.#outcome(seq, errorText(e));
      return false;
    } finally {
      this.loaded = true;
    }
  }

  // The newest load's outcome is the one shown.
  #outcome(seq: number, error: string | null): void {
    if (seq <= this.#errorStamp) return;
    this.#errorStamp = seq;
    this.loadError = error;
  }

  // Only what runs is known from the snapshot; a state set since the refresh
  // was issued is newer than the snapshot and stays.
  #applyRunning(runningIds: number[], seq: number): void {
    const next = new Map<number, ProfileState>();
    for (const id of runningIds) next.set(id, 'running');
    for (const [id, stamp] of this.#stateStamp) {
      if (stamp <= seq) {
        this.#stateStamp.delete(id);
        continue;
      }
      const current = this.states.get(id);
      if (current === undefined || current === 'idle') next.delete(id);
      else next.set(id, current);
    }
    this.states = sameMap(this.states, next);
  }

  // The profiles and their tag links only, for a write that added profiles and nothing else the
  // store holds; `known.proxies` as in `refresh`. A failure is recorded as a refresh's is.
  async refreshProfiles(known: { proxies?: Proxy[] } = {}): Promise<boolean> {
    const seq = this.#next();
    try {
      const [profiles, links] = await Promise.all([api.list(), api.profileTags()]);
      if (this.#claim('profiles', seq)) this.profiles = keepUnchanged(this.profiles, profiles);
      if (this.#claim('tagsByProfile', seq)) this.tagsByProfile = linksByProfile(links, this.tagsByProfile);
      if (known.proxies && this.#claim('proxies', seq)) this.proxies = keepUnchanged(this.proxies, known.proxies);
      this.#outcome(seq, null);
      return true;
    } catch (e) {
      this.#outcome(seq, errorText(e));
      return false;
    }
  }

  async refreshProxies(): Promise<void> {
    const seq = this.#next();
    const [proxies, usage] = await Promise.all([api.proxies(), api.proxyUsage()]);
    if (this.#claim('proxies', seq)) this.proxies = keepUnchanged(this.proxies, proxies);
    if (this.#claim('proxyUsage', seq)) this.proxyUsage = sameMap(this.proxyUsage, usageMap(usage));
  }

  async createTag(name: string, color: string): Promise<Tag> {
    const tag = await api.tagCreate(name, color);
    const seq = this.#next();
    const tags = await api.tags();
    if (this.#claim('tags', seq)) this.tags = keepUnchanged(this.tags, tags);
    return tag;
  }

  async reorder(ids: number[]): Promise<void> {
    const seq = this.#next();
    const byId = new Map(this.profiles.map((p) => [p.id, p]));
    const named = new Set<number>();
    const ordered: Profile[] = [];
    for (const id of ids) {
      const profile = byId.get(id);
      if (profile && !named.has(id)) {
        named.add(id);
        ordered.push(profile);
      }
    }
    for (const p of this.profiles) if (!named.has(p.id)) ordered.push(p);
    if (this.#claim('profiles', seq)) this.profiles = ordered;
    try {
      await api.reorder(ids);
    } catch (e) {
      await this.refresh();
      throw e;
    }
  }

  // Stamps `field` for a write that lands now: newer than every load issued so far.
  #land(field: Field): void {
    this.#stamp[field] = this.#next();
  }

  #patchProfiles(ids: Iterable<number>, change: (p: Profile) => Profile): void {
    const wanted = new Set(ids);
    this.#land('profiles');
    this.profiles = this.profiles.map((p) => (wanted.has(p.id) ? change(p) : p));
  }

  // Records the core answered, each in place of the held one of its id.
  putProfiles(records: readonly Profile[]): void {
    const byId = new Map(records.map((r) => [r.id, r]));
    this.#patchProfiles(byId.keys(), (p) => byId.get(p.id)!);
  }

  putProxies(records: readonly Proxy[]): void {
    const byId = new Map(records.map((r) => [r.id, r]));
    this.#land('proxies');
    this.proxies = this.proxies.map((p) => byId.get(p.id) ?? p);
  }

  // Proxies the core deleted leave at once, and the profiles on them read as direct; the whole
  // store reloads behind it.
  proxiesDeleted(ids: readonly number[]): void {
    const gone = new Set(ids);
    this.#land('proxies');
    this.proxies = this.proxies.filter((p) => !gone.has(p.id));
    const users = this.profiles.filter((p) => p.proxy_id !== null && gone.has(p.proxy_id)).map((p) => p.id);
    if (users.length > 0) this.#patchProfiles(users, (p) => ({ ...p, proxy_id: null }));
    void this.refresh();
  }

  #patchLinks(ids: readonly number[], change: (held: readonly number[]) => number[]): void {
    this.#land('tagsByProfile');
    const next = new Map(this.tagsByProfile);
    for (const id of ids) {
      const held = this.tagIdsOf(id);
      const list = change(held);
      if (sameIds(list, held)) continue;
      if (list.length === 0) next.delete(id);
      else next.set(id, list);
    }
    this.tagsByProfile = next;
  }

  // The writes of the screens. Each fails to its caller and then changes nothing.
  async setStatus(ids: number[], statusId: number | null): Promise<void> {
    await api.setStatus(ids, statusId);
    this.#patchProfiles(ids, (p) => ({ ...p, status_id: statusId }));
    void this.refresh();
  }

  async setNotes(id: number, notes: string | null): Promise<void> {
    await api.setNotes(id, notes);
    this.#patchProfiles([id], (p) => ({ ...p, notes }));
    void this.refresh();
  }

  // `refreshed`: the reload behind it, for what reads the proxy's stored check after it.
  async setProxy(id: number, proxyId: number | null): Promise<{ refreshed: Promise<boolean> }> {
    await api.setProxy(id, proxyId);
    this.#patchProfiles([id], (p) => ({ ...p, proxy_id: proxyId }));
    return { refreshed: this.refresh() };
  }

  async setMcpEnabled(id: number, enabled: boolean): Promise<void> {
    this.putProfiles([await api.setMcpEnabled(id, enabled)]);
    void this.refresh();
  }

  async addTags(ids: number[], tagIds: number[]): Promise<void> {
    await api.addTags(ids, tagIds);
    this.#patchLinks(ids, (held) => [...held, ...tagIds.filter((t) => !held.includes(t))]);
    void this.refresh();
  }

  async removeTags(ids: number[], tagIds: number[]): Promise<void> {
    await api.removeTags(ids, tagIds);
    this.#patchLinks(ids, (held) => held.filter((t) => !tagIds.includes(t)));
    void this.refresh();
  }

  // The editor writes more after this (cookies, the found zone) and refreshes once at its end.
  async update(id: number, input: ProfileInput): Promise<Profile> {
    const saved = await api.update(id, input);
    this.putProfiles([saved]);
    if (input.tag_ids !== undefined) this.#patchLinks([saved.id], () => [...input.tag_ids!]);
    return saved;
  }

  // Its place in the manual order is the core's: the editor's refresh at its end brings the row.
  create(input: ProfileInput): Promise<Profile> {
    return api.create(input);
  }

  // The copies' places and tags are the core's: the reload behind brings them.
  async clone(id: number, count: number): Promise<Profile[]> {
    const created = await api.clone(id, count);
    void this.refresh();
    return created;
  }

  // The cookie and page-storage files of a profile; answers the number stored.
  setCookies(id: number, json: string): Promise<number> {
    return api.setCookies(id, json);
  }

  setOrigins(id: number, json: string): Promise<number> {
    return api.setOrigins(id, json);
  }

  async clearCookies(id: number): Promise<void> {
    await api.clearCookies(id);
  }

  // The zone and languages found for a profile's proxy, kept for the list.
  async setGeoTimezone(id: number, timezone: string): Promise<void> {
    await api.setGeoTimezone(id, timezone);
    this.#patchProfiles([id], (p) => ({ ...p, geo_timezone: timezone }));
  }

  async setLanguages(id: number, languages: string): Promise<void> {
    await api.setLanguages(id, languages);
    this.#patchProfiles([id], (p) => ({ ...p, languages }));
  }

  // One batch of a bulk import each; the importer reads the store again once at its end.
  importProxies(inputs: ProxyInput[]): Promise<Proxy[]> {
    return api.proxiesImport(inputs);
  }

  importProfiles(items: ProfileImportItem[]): Promise<ImportReport> {
    return api.importBatch(items);
  }

  // The rows leave at once; the refresh after brings back any the core kept, and `kept` names them
  // once it has.
  async removeMany(ids: number[]): Promise<{ kept: Promise<number[]> }> {
    await api.removeMany(ids);
    const gone = new Set(ids);
    this.#land('profiles');
    this.profiles = this.profiles.filter((p) => !gone.has(p.id));
    // A failed reload is followed by one more read of the list; with neither, nothing is known to be kept.
    const kept = (async () => {
      if (!(await this.refresh())) await this.refreshProfiles();
      return this.profiles.filter((p) => gone.has(p.id)).map((p) => p.id);
    })();
    return { kept };
  }

  // A new proxy's place in the library is the core's: it waits for the library to be read again, and a
  // failed read leaves it to the next load.
  async createProxy(input: ProxyInput): Promise<Proxy> {
    const saved = await api.proxyCreate(input);
    await this.refreshProxies().catch(() => {});
    return saved;
  }

  // One after the other; a failure stops there. Those deleted leave the store at once either way.
  async deleteProxies(ids: readonly number[]): Promise<{ deleted: number[]; failure: { id: number; error: unknown } | null }> {
    const deleted: number[] = [];
    let failure: { id: number; error: unknown } | null = null;
    for (const id of ids) {
      try {
        await api.proxyDelete(id);
        deleted.push(id);
      } catch (error) {
        failure = { id, error };
        break;
      }
    }
    if (deleted.length > 0) this.proxiesDeleted(deleted);
    return { deleted, failure };
  }

  async updateProxy(id: number, input: ProxyInput): Promise<Proxy> {
    const saved = await api.proxyUpdate(id, input);
    this.putProxies([saved]);
    void this.refreshProxies().catch(() => {
      // The saved row is shown; the library catches up on its next load.
    });
    return saved;
  }

  // Refreshes, then listens to run states; called again it refreshes again
  // and keeps its one subscription.
  async init(): Promise<void> {
    const life = this.#life;
    await this.refresh();
    if (life !== this.#life) return;
    this.#subscribing ??= this.#subscribe(life);
    await this.#subscribing;
  }

  async #subscribe(life: number): Promise<void> {
    // Events sent while the connection was down are lost: a reconnect reloads everything.
    // One hook at a time: a try whose listen failed left its own.
    this.#stopReconnect?.();
    this.#stopReconnect = onReconnect(() => void this.refresh());
    let unlisten: () => void;
    try {
      unlisten = await events.profileStatus.listen((delivery: { payload: ProfileStatus }) => {
        if (life === this.#life) this.#queueState(delivery.payload);
      });
    } catch {
      // Without live states the screens still work; the next refresh corrects them.
      if (life === this.#life) this.#subscribing = null;
      return;
    }
    if (life === this.#life) this.#unlisten = unlisten;
    else unlisten();
  }

  dispose(): void {
    this.#life++;
    this.#subscribing = null;
    this.#unlisten?.();
    this.#unlisten = null;
    this.#stopReconnect?.();
    this.#stopReconnect = null;
  }
}

// One read of everything the store holds; `proxies` when the caller has the library already.
function readAll(proxies?: Proxy[]) {
  return Promise.all([
    api.list(),
    api.running(),
    api.binaryStatus(),
    api.tags(),
    api.statuses(),
    api.profileTags(),
    proxies ?? api.proxies(),
    api.proxyUsage(),
  ]);
}

// The screens that load the store when they mount.
const LOADING_PATHS = new Set(['/', '/proxies', '/proxies/']);

let early: ReturnType<typeof readAll> | null = null;

// A document that opens on a screen showing the store asks the core for it as soon as the
// interface's script runs, while the frame and the screen are still being built; the store's first
// refresh takes these answers.
export function loadEarly(): void {
  if (early || !LOADING_PATHS.has(location.pathname)) return;
  early = readAll();
  // A failure is the refresh's to report, once it takes the answers.
  early.catch(() => {});
}

function takeEarly(): ReturnType<typeof readAll> | null {
  const answers = early;
  early = null;
  return answers;
}

// The next frame where there are frames; a page without them (a test under node) gets a short timer.
function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else setTimeout(fn, 16);
}

type Flat = Record<string, unknown>;

// Records of the core are flat: equal when every field is.
function sameRecord(a: object, b: object): boolean {
  let fields = 0;
  for (const key in b) {
    if ((a as Flat)[key] !== (b as Flat)[key]) return false;
    fields++;
  }
  for (const _key in a) fields--;
  return fields === 0;
}

// `next`, with every record equal to the held one of its id replaced by that one; `held` itself when
// nothing differs.
export function keepUnchanged<T extends { id: number }>(held: readonly T[], next: T[]): T[] {
  if (held.length === 0) return next;
  const byId = new Map<number, T>();
  for (const record of held) byId.set(record.id, record);
  let same = held.length === next.length;
  for (let i = 0; i < next.length; i++) {
    const old = byId.get(next[i].id);
    if (old !== undefined && sameRecord(old, next[i])) next[i] = old;
    if (next[i] !== held[i]) same = false;
  }
  return same ? (held as T[]) : next;
}

function sameIds(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

// Tag ids by profile; a profile's list equal to the held one keeps the held array, and the held map
// stays when no list differs.
function linksByProfile(links: ProfileTagLink[], held: ReadonlyMap<number, number[]>): ReadonlyMap<number, number[]> {
  const map = new Map<number, number[]>();
  for (const link of links) {
    const list = map.get(link.profile_id);
    if (list) list.push(link.tag_id);
    else map.set(link.profile_id, [link.tag_id]);
  }
  let same = map.size === held.size;
  for (const [id, list] of map) {
    const old = held.get(id);
    if (old !== undefined && sameIds(old, list)) map.set(id, old);
    else same = false;
  }
  return same ? held : map;
}

// The held map when `next` has the same entries: what reads it is not run again.
function sameMap<K, V>(held: ReadonlyMap<K, V>, next: ReadonlyMap<K, V>): ReadonlyMap<K, V> {
  if (held.size !== next.size) return next;
  for (const [key, value] of next) if (held.get(key) !== value || !held.has(key)) return next;
  return held;
}

function usageMap(rows: ProxyUsage[]): Map<number, number> {
  return new Map(rows.map((r) => [r.proxy_id, r.count]));
}

// One store per document, set by the root layout; a screen without one fails at once.
const [getProfileStoreContext, setProfileStoreContext] = createContext<ProfileStore>();
export { getProfileStoreContext, setProfileStoreContext };
