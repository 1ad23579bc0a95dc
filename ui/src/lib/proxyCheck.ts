// What a check sends for a library proxy, how a stored result is read back,
// and the words the screens show for a result.

import type { Proxy, ProxyCheckInput, ProxyCheckResult } from './bindings';

export const CHECK_FAILED_TEXT = 'Proxy check failed.';

type CheckSource = Pick<Proxy, 'scheme' | 'host' | 'port' | 'username' | 'password'> & { id?: number | null };

export function toCheckInput(proxy: CheckSource): ProxyCheckInput {
  return {
    proxy_id: proxy.id ?? null,
    scheme: proxy.scheme,
    host: proxy.host,
    port: proxy.port,
    username: proxy.username,
    password: proxy.password,
  };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// A stored result that is missing, empty, not JSON or not a result reads as none.
export function parseCheckResult(text: string | null | undefined): ProxyCheckResult | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value) || typeof value.ok !== 'boolean') return null;
  return value as ProxyCheckResult;
}

// A failure made here, for a check that could not be sent or whose command failed.
export function localFailure(message: string): ProxyCheckResult {
  return {
    ok: false,
    message,
    ip: null,
    ip_type: null,
    country: null,
    country_code: null,
    region: null,
    city: null,
    flag_emoji: null,
    isp: null,
    org: null,
    asn: null,
    timezone: null,
    latitude: null,
    longitude: null,
  };
}

// "<city>, <country>" of those present, for the result line and the cell.
export function resultPlace(result: ProxyCheckResult): string | null {
  const place = [result.country, result.city].filter((p): p is string => !!p).join(', ');
  return place !== '' ? place : (result.country_code ?? null);
}

// Toast form: city first, then the country.
export function toastPlace(result: ProxyCheckResult): string {
  const place = [result.city, result.country].filter((p): p is string => !!p).join(', ');
  return place !== '' ? place : result.country_code || 'ok';
}

// Percent-encoding as URL writers do it, the sub-delimiters included.
function strictlyEncoded(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

// Characters that end a proxy line's last field inside a longer text.
const FIELD_END = /[\s'"()<>[\]{},;.!?]/;
// "host:port:user:" just before a field, at the start of a word.
const LINE_BEFORE_PASSWORD = /(?:^|[\s'"(<[{,;=])[^\s:'"(<[{,;=]+:\d{1,5}:[^\s:]*:$/;

// Whether `text[at, at + length)` stands where a password does: a URL's or proxy line's user information
// ("user:password@host") or the last field of "host:port:user:password".
function standsAsPassword(text: string, at: number, length: number): boolean {
  if (text[at - 1] !== ':') return false;
  const after = at + length;
  if (text[after] === '@') return true;
  if (after < text.length && !FIELD_END.test(text[after])) return false;
  return LINE_BEFORE_PASSWORD.test(text.slice(Math.max(0, at - 300), at));
}

// What a check's or rotation's text may repeat of a proxy: its password, or its user and password.
export type Secret = string | null | undefined | { username?: string | null; password?: string | null };

// From this length a password is masked wherever it stands: such a run of characters is no word of a
// message. A shorter one is masked only where it stands as a credential.
const MASKED_ANYWHERE = 6;

// Every text of a check or rotation goes through here where it is shown, live or read back: it masks
// "<user>:<password>" wherever it stands, each percent-encoded form of the password, the password as
// a URL's or proxy line's credential, and a long password wherever it stands. Other words that hold
// a short password's characters (a scheme, a name) stay as they are.
export function withoutSecrets(text: string, secrets: readonly Secret[]): string {
  const spans: [number, number][] = [];
  for (const secret of secrets) {
    const { username, password } = typeof secret === 'object' && secret !== null ? secret : { username: null, password: secret };
    if (!password) continue;
    const pair = username ? `${username}:` : null;
    for (const form of new Set([password, encodeURIComponent(password), strictlyEncoded(password)])) {
      const always = form !== password || password.length >= MASKED_ANYWHERE;
      for (let at = text.indexOf(form); at >= 0; at = text.indexOf(form, at + 1)) {
        const afterUser = pair !== null && at >= pair.length && text.startsWith(pair, at - pair.length);
        if (always || afterUser || standsAsPassword(text, at, form.length)) spans.push([at, at + form.length]);
      }
    }
  }
  if (spans.length === 0) return text;
  spans.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const [start, end] of spans) {
    const last = merged.at(-1);
    if (last && start <= last[1]) last[1] = Math.max(last[1], end);
    else merged.push([start, end]);
  }
  let out = '';
  let from = 0;
  for (const [start, end] of merged) {
    out += text.slice(from, start) + '•••';
    from = end;
  }
  return out + text.slice(from);
}

// The dialog line's place: city, region and country, widest last.
export function linePlace(result: ProxyCheckResult): string {
  const place = [result.city, result.region, result.country].filter((p): p is string => !!p).join(', ');
  return place !== '' ? place : result.country_code || 'Unknown';
}

// The details a hover shows, those present only; the organisation only when it says more than the ISP.
export function checkDetails(result: ProxyCheckResult): [label: string, value: string][] {
  const rows: [string, string][] = [];
  if (result.isp) rows.push(['ISP', result.isp]);
  if (result.org && result.org !== result.isp) rows.push(['Org', result.org]);
  if (result.asn !== null && result.asn !== undefined) rows.push(['ASN', `AS${result.asn}`]);
  if (result.timezone) rows.push(['Timezone', result.timezone]);
  return rows;
}
