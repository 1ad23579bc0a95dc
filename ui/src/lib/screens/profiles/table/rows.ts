// The table's rows: each profile joined once with its tags, status and library
// proxy. Rows carry no run state: a state change must not rebuild 10,000 rows,
// so the state is looked up where it is shown or filtered on.

import type { Profile, Proxy, Status, Tag } from '$lib/bindings';
import { rotationLink } from '$lib/proxyActions';
import { formatProxyLine } from '$lib/proxyLine';
import type { SearchTexts } from '$lib/table/search';

export type ProfileRow = Profile & {
  tagIds: number[];
  tagNames: string[];
  statusName: string | null;
  proxyName: string | null;
  proxyScheme: string | null;
  proxyHost: string | null;
  proxyPort: number | null;
  proxyRotateUrl: string | null;
  proxyLine: string;
};

export type RowSources = {
  profiles: readonly Profile[];
  tagIdsOf: (id: number) => readonly number[];
  tagById: ReadonlyMap<number, Tag>;
  statusById: ReadonlyMap<number, Status>;
  proxyById: ReadonlyMap<number, Proxy>;
};

const blank = (v: string | null | undefined): v is null | undefined | '' => v === null || v === undefined || v === '';

// The zone shown and searched: the chosen one, else the one the last launch found.
export function timezoneOf(p: Pick<Profile, 'timezone' | 'geo_timezone'>): string | null {
  return !blank(p.timezone) ? p.timezone : !blank(p.geo_timezone) ? p.geo_timezone : null;
}

// The locale shown and searched: the chosen one, else the first language the last launch found.
export function localeOf(p: Pick<Profile, 'locale' | 'languages'>): string | null {
  if (!blank(p.locale)) return p.locale;
  const first = p.languages?.split(',')[0]?.trim();
  return first ? first : null;
}

// A proxy's line, worked out once for all the profiles on it.
const lines = new WeakMap<Proxy, string>();
function lineOf(proxy: Proxy): string {
  let line = lines.get(proxy);
  if (line === undefined) {
    line = formatProxyLine(proxy);
    lines.set(proxy, line);
  }
  return line;
}

export function buildRow(p: Profile, s: Omit<RowSources, 'profiles'>): ProfileRow {
  const tagIds = [...s.tagIdsOf(p.id)];
  const tagNames: string[] = [];
  for (const id of tagIds) {
    const name = s.tagById.get(id)?.name;
    if (name) tagNames.push(name);
  }
  const status = p.status_id === null ? undefined : s.statusById.get(p.status_id);
  const proxy = p.proxy_id === null ? undefined : s.proxyById.get(p.proxy_id);
  return {
    ...p,
    tagIds,
    tagNames,
    statusName: status ? status.name : null,
    proxyName: proxy ? proxy.name : null,
    proxyScheme: proxy ? proxy.scheme : null,
    proxyHost: proxy ? proxy.host : null,
    proxyPort: proxy ? proxy.port : null,
    proxyRotateUrl: rotationLink(proxy),
    proxyLine: proxy ? lineOf(proxy) : '',
  };
}

export function buildRows(s: RowSources): ProfileRow[] {
  return s.profiles.map((p) => buildRow(p, s));
}

// The texts the search looks in.
export const profileSearchTexts: SearchTexts<ProfileRow> = (row) => [
  row.name,
  row.proxyName,
  row.proxyHost,
  timezoneOf(row),
  localeOf(row),
  row.proxyScheme,
  row.notes,
  row.account_login,
  row.account_platform,
  row.statusName,
  ...row.tagNames,
];

type Built = {
  row: ProfileRow;
  profile: Profile;
  tagIds: readonly number[];
  tags: (Tag | undefined)[];
  status: Status | undefined;
  proxy: Proxy | undefined;
};

// Rows kept from the builds before, by profile id: a profile whose record and joined records are
// the very objects of last time gets its row of last time, so what is drawn from it stays, and a
// build in which no row changed answers the list of last time.
export class RowCache {
  #built = new Map<number, Built>();
  #last: ProfileRow[] = [];

  build(s: RowSources): ProfileRow[] {
    const next = new Map<number, Built>();
    const rows: ProfileRow[] = new Array(s.profiles.length);
    let same = s.profiles.length === this.#last.length;
    for (let i = 0; i < s.profiles.length; i++) {
      const p = s.profiles[i];
      const tagIds = s.tagIdsOf(p.id);
      const status = p.status_id === null ? undefined : s.statusById.get(p.status_id);
      const proxy = p.proxy_id === null ? undefined : s.proxyById.get(p.proxy_id);
      let built = this.#built.get(p.id);
      if (
        built === undefined ||
        built.profile !== p ||
        built.tagIds !== tagIds ||
        built.status !== status ||
        built.proxy !== proxy ||
        built.tags.some((t, k) => s.tagById.get(tagIds[k]) !== t)
      ) {
        built = { row: buildRow(p, s), profile: p, tagIds, tags: tagIds.map((id) => s.tagById.get(id)), status, proxy };
      }
      next.set(p.id, built);
      rows[i] = built.row;
      if (same && rows[i] !== this.#last[i]) same = false;
    }
    this.#built = next;
    if (same) return this.#last;
    this.#last = rows;
    return rows;
  }
}

// One cache per store, so the screen mounted again starts from the rows it left.
const caches = new WeakMap<object, RowCache>();
export function rowCacheOf(owner: object): RowCache {
  let cache = caches.get(owner);
  if (cache === undefined) {
    cache = new RowCache();
    caches.set(owner, cache);
  }
  return cache;
}

// On this screen a proxy that is not in the library counts as direct.
export const hasProxy = (row: ProfileRow): boolean => row.proxyName !== null;

export function platformLabel(platform: string | null): string | null {
  if (blank(platform)) return null;
  return platform.replace(/(^|\s)(\S)/g, (_m, space: string, first: string) => space + first.toUpperCase());
}

// "+hh:mm" of a zone at `at`; plain UTC and a zone the platform does not know read "+00:00". The
// platform may write the sign as a minus sign (U+2212).
export function utcOffset(zone: string, at = new Date()): string {
  let name: string | undefined;
  try {
    name = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'longOffset' })
      .formatToParts(at)
      .find((part) => part.type === 'timeZoneName')?.value;
  } catch {
    return '+00:00';
  }
  const m = /([+\-\u2212])(\d{1,2})(?::?(\d{2}))?/.exec(name ?? '');
  if (!m) return '+00:00';
  const sign = m[1] === '+' ? '+' : '-';
  return `${sign}${m[2].padStart(2, '0')}:${m[3] ?? '00'}`;
}
