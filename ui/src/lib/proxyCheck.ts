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

// The rule is the core's (src/base/masking.cpp), case for case from one table of cases; both work on
// the text's UTF-8 bytes, so the two agree on every text.

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const MASK = encoder.encode('•••');

// What a check's or rotation's text may repeat of a proxy: its password, or its user and password.
export type Secret = string | null | undefined | { username?: string | null; password?: string | null };

// From this many characters a password, or a base64 form, is masked wherever it stands: such a run is no
// word of a message. A shorter one only where it stands as a credential, or, base64, as a whole token.
const MASKED_ANYWHERE = 6;
// A tail shorter than this is left alone when nothing around it says credential: one or two characters at
// the end of a cut text match some form all too often.
const PARTIAL_MIN = 3;
// What the core keeps of a rotation's answer: a text this long may end inside a secret.
export const ROTATION_TEXT_CHARS = 200;

const code = (c: string) => c.charCodeAt(0);
const isSpace = (c: number) => c === 0x20 || (c >= 0x09 && c <= 0x0d);
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;
const byteSet = (chars: string) => new Set([...chars].map(code));
// Ends a proxy line's last field inside a longer text.
const FIELD_END = byteSet(`'"()<>[]{},;.!?`);
// Stands before a host, or ends one.
const BEFORE_HOST = byteSet(`'"(<[{,;=`);
const BASE64_CHAR = byteSet('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_=');
const COLON = code(':');

function hexValue(c: number | undefined): number {
  if (c === undefined) return -1;
  if (isDigit(c)) return c - 0x30;
  if (c >= 0x61 && c <= 0x66) return c - 0x61 + 10;
  if (c >= 0x41 && c <= 0x46) return c - 0x41 + 10;
  return -1;
}

function endsWith(t: Uint8Array, end: number, tail: Uint8Array): boolean {
  if (end < tail.length) return false;
  for (let i = 0; i < tail.length; i++) if (t[end - tail.length + i] !== tail[i]) return false;
  return true;
}

function indexOf(t: Uint8Array, needle: Uint8Array, from: number): number {
  outer: for (let at = from; at + needle.length <= t.length; at++) {
    for (let i = 0; i < needle.length; i++) if (t[at + i] !== needle[i]) continue outer;
    return at;
  }
  return -1;
}

// Unpadded: padding is matched after it.
function base64(bytes: Uint8Array, urlSafe: boolean): Uint8Array {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  let text = btoa(binary).replace(/=+$/, '');
  if (urlSafe) text = text.replace(/\+/g, '-').replace(/\//g, '_');
  return encoder.encode(text);
}

// Names a web page writes for a character: HTML's for every ASCII character that has one (what an escaper
// gives for "&", "<", "/", "@" and the like) and the Latin-1 set from U+00A0, which escapers that name every
// character they can write for accented letters.
// prettier-ignore
const ASCII_NAMES: [string, string][] = [
  ['Tab', '\t'], ['NewLine', '\n'], ['excl', '!'], ['quot', '"'], ['QUOT', '"'], ['num', '#'], ['dollar', '$'],
  ['percnt', '%'], ['amp', '&'], ['AMP', '&'], ['apos', "'"], ['lpar', '('], ['rpar', ')'], ['ast', '*'],
  ['midast', '*'], ['plus', '+'], ['comma', ','], ['period', '.'], ['sol', '/'], ['colon', ':'], ['semi', ';'],
  ['lt', '<'], ['LT', '<'], ['equals', '='], ['gt', '>'], ['GT', '>'], ['quest', '?'], ['commat', '@'],
  ['lsqb', '['], ['lbrack', '['], ['bsol', '\\'], ['rsqb', ']'], ['rbrack', ']'], ['Hat', '^'], ['lowbar', '_'],
  ['UnderBar', '_'], ['grave', '`'], ['DiacriticalGrave', '`'], ['lcub', '{'], ['lbrace', '{'], ['verbar', '|'],
  ['vert', '|'], ['VerticalLine', '|'], ['rcub', '}'], ['rbrace', '}'],
];
// U+00A0 to U+00FF, in order.
const LATIN1_NAMES = (
  'nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg macr deg plusmn sup2 sup3 acute ' +
  'micro para middot cedil sup1 ordm raquo frac14 frac12 frac34 iquest Agrave Aacute Acirc Atilde Auml Aring AElig ' +
  'Ccedil Egrave Eacute Ecirc Euml Igrave Iacute Icirc Iuml ETH Ntilde Ograve Oacute Ocirc Otilde Ouml times Oslash ' +
  'Ugrave Uacute Ucirc Uuml Yacute THORN szlig agrave aacute acirc atilde auml aring aelig ccedil egrave eacute ' +
  'ecirc euml igrave iacute icirc iuml eth ntilde ograve oacute ocirc otilde ouml divide oslash ugrave uacute ucirc ' +
  'uuml yacute thorn yuml'
).split(' ');
const NAMED = new Map<string, number>([
  ...ASCII_NAMES.map(([name, c]): [string, number] => [name, code(c)]),
  ...LATIN1_NAMES.map((name, i): [string, number] => [name, 0xa0 + i]),
]);
const LONGEST_NAME = 16;

// What stands at an escape's first character: its length and character, length 0 when it is none. `partial`
// says the text ends inside what may still become one, or become a longer one.
type Escape = { length: number; code: number; partial: boolean };
const NONE: Escape = { length: 0, code: 0, partial: false };
const PARTIAL: Escape = { length: 0, code: 0, partial: true };
const BACKSLASH = code('\\');
const AMPERSAND = code('&');

const isAlnum = (c: number) => isDigit(c) || (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);

// Four hex digits from `at`: their value, -1 when one is no hex digit, -2 when the text ends first.
function hex4(t: Uint8Array, at: number): number {
  let value = 0;
  for (let k = 0; k < 4; k++) {
    if (at + k >= t.length) return -2;
    const h = hexValue(t[at + k]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

const JSON_SIMPLE = new Map([...'"\\/'].map((c): [number, number] => [code(c), code(c)]));
for (const [c, v] of [['b', '\b'], ['f', '\f'], ['n', '\n'], ['r', '\r'], ['t', '\t']]) JSON_SIMPLE.set(code(c), code(v));

// "\/", "\"", "\\", "\n" and the like, "\uXXXX" in either case, and a surrogate pair as two of those.
function jsonEscape(t: Uint8Array, i: number): Escape {
  if (i + 1 >= t.length) return PARTIAL;
  const simple = JSON_SIMPLE.get(t[i + 1]);
  if (simple !== undefined) return { length: 2, code: simple, partial: false };
  if (t[i + 1] !== code('u')) return NONE;
  const high = hex4(t, i + 2);
  if (high === -2) return PARTIAL;
  if (high < 0 || (high >= 0xdc00 && high <= 0xdfff)) return NONE;
  if (high < 0xd800 || high > 0xdfff) return { length: 6, code: high, partial: false };
  if (i + 6 >= t.length || (i + 7 >= t.length && t[i + 6] === BACKSLASH)) return PARTIAL;
  if (t[i + 6] !== BACKSLASH || t[i + 7] !== code('u')) return NONE;
  const low = hex4(t, i + 8);
  if (low === -2) return PARTIAL;
  // A half without its other half stands as it is.
  if (low < 0xdc00 || low > 0xdfff) return NONE;
  return { length: 12, code: 0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00), partial: false };
}

// "&#64;", "&#x40;" or "&#X40;" (any number of digits, either case; the ";" may be missing, as a browser reads
// it), or a named reference with its ";".
function htmlReference(t: Uint8Array, i: number): Escape {
  let j = i + 1;
  if (j < t.length && t[j] === code('#')) {
    j++;
    const hex = j < t.length && (t[j] === code('x') || t[j] === code('X'));
    if (hex) j++;
    const digits = j;
    let value = 0;
    for (; j < t.length; j++) {
      const d = hex ? hexValue(t[j]) : isDigit(t[j]) ? t[j] - 0x30 : -1;
      if (d < 0) break;
      value = Math.min(value * (hex ? 16 : 10) + d, 0x110000);
    }
    if (j === digits || value === 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
      return j === t.length && value === 0 ? PARTIAL : NONE;
    }
    if (j === t.length) return { length: j - i, code: value, partial: true };
    return { length: j + (t[j] === code(';') ? 1 : 0) - i, code: value, partial: false };
  }
  let k = j;
  while (k < t.length && k - j < LONGEST_NAME && isAlnum(t[k])) k++;
  const name = String.fromCharCode(...t.subarray(j, k));
  if (k === t.length) return [...NAMED.keys()].some((n) => n.startsWith(name)) ? PARTIAL : NONE;
  if (t[k] !== code(';') || name === '') return NONE;
  const named = NAMED.get(name);
  return named === undefined ? NONE : { length: k + 1 - i, code: named, partial: false };
}

// A text with its JSON escapes and HTML character references read, as a service writes a password that holds
// "/", "@", "&" or "<"; each byte of it knows the span of the text it came from. `partial` is where an escape
// the text's cut end broke off begins (it stands there as written), or -1.
type Decoded = { text: Uint8Array; from: number[]; to: number[]; partial: number };

// Only a text holding an escape has a view: a plain one costs a scan for "\" and "&".
function decoded(t: Uint8Array, cut: boolean): Decoded | null {
  if (t.indexOf(BACKSLASH) < 0 && t.indexOf(AMPERSAND) < 0) return null;
  const bytes: number[] = [];
  const from: number[] = [];
  const to: number[] = [];
  let partial = -1;
  let any = false;
  const keep = (i: number, end: number, piece: ArrayLike<number>) => {
    for (let k = 0; k < piece.length; k++) {
      bytes.push(piece[k]);
      from.push(i);
      to.push(end);
    }
  };
  for (let i = 0; i < t.length; ) {
    if (t[i] === BACKSLASH || t[i] === AMPERSAND) {
      const e = t[i] === BACKSLASH ? jsonEscape(t, i) : htmlReference(t, i);
      if (e.length > 0 && !(e.partial && cut)) {
        keep(i, i + e.length, encoder.encode(String.fromCodePoint(e.code)));
        i += e.length;
        any = true;
        continue;
      }
      if (e.partial && cut) {
        partial = bytes.length;
        any = true;
        for (; i < t.length; i++) keep(i, i + 1, [t[i]]);
        break;
      }
    }
    keep(i, i + 1, [t[i]]);
    i++;
  }
  return any ? { text: Uint8Array.from(bytes), from, to, partial } : null;
}

class Masker {
  readonly spans: [number, number][] = [];
  readonly t: Uint8Array;
  readonly cut: boolean;
  // Over a decoded view a form with an escaped character counts as encoded, and a broken-off escape at the
  // end may continue any form.
  readonly view: Decoded | null;
  #user = new Uint8Array();

  constructor(t: Uint8Array, cut: boolean, view: Decoded | null = null) {
    this.t = t;
    this.cut = cut;
    this.view = view;
  }

  #escaped(i: number): boolean {
    return this.view !== null && this.view.to[i] - this.view.from[i] > 1;
  }

  #partial(): number {
    return this.view?.partial ?? -1;
  }

  add(username: string, password: string) {
    this.#user = encoder.encode(username);
    const p = encoder.encode(password);
    const longEnough = [...password].length >= MASKED_ANYWHERE;
    for (let at = 0; at < this.t.length; at++) this.#encodedAt(at, p, longEnough);
    const pair = encoder.encode(`${username}:${password}`);
    for (const urlSafe of [false, true]) {
      this.#base64Form(base64(p, urlSafe));
      this.#base64Form(base64(pair, urlSafe));
    }
  }

  // "<user>:" (its colon percent-encoded or not) just before `pos`.
  #afterUser(pos: number): boolean {
    if (this.#user.length === 0) return false;
    for (const colon of [':', '%3A', '%3a'].map((c) => encoder.encode(c))) {
      if (endsWith(this.t, pos, colon) && endsWith(this.t, pos - colon.length, this.#user)) return true;
    }
    return false;
  }

  // "host:port:user:" just before `pos`, the host at the start of a word.
  #lineBefore(pos: number): boolean {
    const t = this.t;
    if (pos === 0 || t[pos - 1] !== COLON) return false;
    let i = pos - 1;
    while (i > 0 && !isSpace(t[i - 1]) && t[i - 1] !== COLON) i--;
    if (i === 0 || t[i - 1] !== COLON) return false;
    const portEnd = --i;
    while (i > 0 && isDigit(t[i - 1])) i--;
    if (portEnd - i < 1 || portEnd - i > 5 || i === 0 || t[i - 1] !== COLON) return false;
    const hostEnd = --i;
    while (i > 0 && !isSpace(t[i - 1]) && !BEFORE_HOST.has(t[i - 1]) && t[i - 1] !== COLON) i--;
    return hostEnd > i && (i === 0 || t[i - 1] !== COLON);
  }

  // [pos, end) stands where a password does: a URL's or proxy line's user information
  // ("user:password@host") or the last field of "host:port:user:password".
  #standsAsPassword(pos: number, end: number): boolean {
    const t = this.t;
    if (pos === 0 || t[pos - 1] !== COLON) return false;
    if (end < t.length && t[end] === code('@')) return true;
    if (end < t.length && !isSpace(t[end]) && !FIELD_END.has(t[end])) return false;
    return this.#lineBefore(pos);
  }

  // The password from `pos`, each byte as itself, as %XX in either case, or a blank as "+". A form with any
  // byte encoded is masked wherever it stands.
  #encodedAt(pos: number, p: Uint8Array, longEnough: boolean) {
    const t = this.t;
    const partial = this.#partial();
    if (t[pos] !== p[0] && t[pos] !== code('%') && !(p[0] === 0x20 && t[pos] === code('+')) && pos !== partial) return;
    type State = { end: number; encoded: boolean };
    let states: State[] = [{ end: pos, encoded: false }];
    let tail: State | null = null;
    for (let i = 0; i < p.length && states.length > 0; i++) {
      const b = p[i];
      const next: State[] = [];
      const push = (s: State) => {
        if (!next.some((o) => o.end === s.end && o.encoded === s.encoded)) next.push(s);
      };
      for (const s of states) {
        const rest = t.length - s.end;
        if (rest === 0) {
          if (i > 0 && !tail) tail = s;
          continue;
        }
        // Where the password would begin, only where a credential stands.
        if (s.end === partial && !tail && (i > 0 || this.#afterUser(pos) || this.#lineBefore(pos))) {
          tail = { end: t.length, encoded: true };
        }
        const c = t[s.end];
        if (c === b) push({ end: s.end + 1, encoded: s.encoded || this.#escaped(s.end) });
        if (b === 0x20 && c === code('+')) push({ end: s.end + 1, encoded: true });
        if (c === code('%')) {
          const high = rest > 1 ? hexValue(t[s.end + 1]) : -1;
          const low = rest > 2 ? hexValue(t[s.end + 2]) : -1;
          if (high >= 0 && low >= 0 && high * 16 + low === b) push({ end: s.end + 3, encoded: true });
          else if (rest <= 2 && (rest === 1 || high === b >> 4) && !tail) tail = { end: t.length, encoded: true };
        }
      }
      states = next;
    }
    for (const s of states) {
      if (s.encoded || longEnough || this.#afterUser(pos) || this.#standsAsPassword(pos, s.end)) this.spans.push([pos, s.end]);
    }
    if (this.cut && tail) {
      const context = this.#afterUser(pos) || this.#lineBefore(pos);
      if (context || ((tail.encoded || longEnough) && t.length - pos >= PARTIAL_MIN)) this.spans.push([pos, t.length]);
    }
  }

  // A base64 form, unpadded; its padding goes with it.
  #base64Form(body: Uint8Array) {
    const t = this.t;
    if (body.length === 0) return;
    const short = body.length < MASKED_ANYWHERE;
    for (let pos = indexOf(t, body, 0); pos >= 0; pos = indexOf(t, body, pos + 1)) {
      let end = pos + body.length;
      for (let pad = 0; pad < 2 && end < t.length && t[end] === code('='); pad++) end++;
      const token = (pos === 0 || !BASE64_CHAR.has(t[pos - 1])) && (end === t.length || !BASE64_CHAR.has(t[end]));
      if (!short || token) this.spans.push([pos, end]);
    }
    if (!this.cut) return;
    // A broken-off escape at the end may hold the form's next character.
    const ends = this.#partial() >= 0 ? this.#partial() : t.length;
    for (let pos = Math.max(0, ends - body.length + 1); pos < ends; pos++) {
      const rest = t.subarray(pos, ends);
      if (!rest.every((c, i) => body[i] === c)) continue;
      const token = pos === 0 || !BASE64_CHAR.has(t[pos - 1]);
      if (short ? token : t.length - pos >= PARTIAL_MIN) this.spans.push([pos, t.length]);
      break;
    }
  }

}

// `t` with each span masked, overlapping and adjacent ones as one.
function masked(t: Uint8Array, spans: [number, number][]): Uint8Array {
  spans.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const pieces: Uint8Array[] = [];
  let from = 0;
  for (let i = 0; i < spans.length; ) {
    const start = spans[i][0];
    let end = spans[i][1];
    for (i++; i < spans.length && spans[i][0] <= end; i++) end = Math.max(end, spans[i][1]);
    pieces.push(t.subarray(from, start), MASK);
    from = end;
  }
  pieces.push(t.subarray(from));
  const out = new Uint8Array(pieces.reduce((n, piece) => n + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

// Every text of a check or rotation goes through here where it is shown, live or read back: each password
// is masked in every form an outside text may repeat it (itself, any percent-encoding, "+" for a blank,
// base64 of it and of "<user>:<password>", each also with JSON escapes or HTML character references, the
// whole escaped span masked); of a pair only the password goes ("bob:•••"). A password
// under six characters is masked only where it stands as a credential, so "x" leaves "Mexico" alone.
// `cut` says the text may have been cut off at its end, so a tail that begins a form is masked too.
export function withoutSecrets(text: string, secrets: readonly Secret[], options: { cut?: boolean } = {}): string {
  const known = secrets
    .map((secret) => (typeof secret === 'object' && secret !== null ? secret : { username: null, password: secret }))
    .filter((s): s is { username?: string | null; password: string } => !!s.password);
  if (known.length === 0) return text;
  const t = encoder.encode(text);
  const cut = options.cut ?? false;
  const masker = new Masker(t, cut);
  for (const s of known) masker.add(s.username ?? '', s.password);
  const spans = masker.spans;
  // Its decoded view is read besides the text as written: a password may itself hold what reads as an escape.
  const view = decoded(t, cut);
  if (view) {
    const inView = new Masker(view.text, cut, view);
    for (const s of known) inView.add(s.username ?? '', s.password);
    for (const [start, end] of inView.spans) spans.push([view.from[start], view.to[end - 1]]);
  }
  return spans.length === 0 ? text : decoder.decode(masked(t, spans));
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
