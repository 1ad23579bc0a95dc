// Reader of pasted or loaded cookie text: a Netscape cookies.txt, a storage
// state object ("cookies" and "origins"), a JSON array of cookies, or a
// "name=value; ..." string for one domain. Cookies found in JSON pass through
// untouched, since the launch understands the field names of common exports.

export type CookieObject = Record<string, unknown>;
export type LocalStorageItem = { name: string; value: string };
export type OriginEntry = { origin: string; localStorage: LocalStorageItem[] };
export type CookieImport = { cookies: CookieObject[]; origins: OriginEntry[] };

const NETSCAPE_HEADER = /#\s*Netscape HTTP Cookie File/i;
const HTTP_ONLY_PREFIX = '#HttpOnly_';

function splitLines(text: string): string[] {
  return text.split(/\r?\n/);
}

function isFlag(field: string): boolean {
  const f = field.trim().toLowerCase();
  return f === 'true' || f === 'false';
}

/** The seven fields of a cookies.txt line, split by tabs or else by white space; null when fewer. */
export function splitNetscapeFields(line: string): string[] | null {
  const tabbed = line.split('\t');
  if (tabbed.length >= 7) return [...tabbed.slice(0, 6), tabbed.slice(6).join('\t')];
  const words = line.trim().split(/\s+/);
  if (words.length >= 7) return [...words.slice(0, 6), words.slice(6).join(' ')];
  return null;
}

function isDataLine(line: string): boolean {
  const t = line.trim();
  return t !== '' && (!t.startsWith('#') || t.startsWith(HTTP_ONLY_PREFIX));
}

/** A cookies.txt by its header, or by a first data line shaped like one (flags and a numeric expiry). */
export function isNetscapeCookieText(text: string): boolean {
  const trimmed = text.trim();
  if (NETSCAPE_HEADER.test(trimmed)) return true;
  const first = splitLines(trimmed).find(isDataLine);
  if (first === undefined) return false;
  const fields = splitNetscapeFields(first.replace(HTTP_ONLY_PREFIX, ''));
  if (fields === null) return false;
  return isFlag(fields[1]) && isFlag(fields[3]) && /^[0-9]+$/.test(fields[4].trim());
}

export function readNetscapeCookies(text: string): CookieObject[] {
  const cookies: CookieObject[] = [];
  for (const raw of splitLines(text)) {
    const trimmed = raw.trim();
    if (trimmed === '') continue;
    let line = raw;
    let httpOnly = false;
    if (trimmed.startsWith('#')) {
      if (!trimmed.startsWith(HTTP_ONLY_PREFIX)) continue;
      line = raw.replace(HTTP_ONLY_PREFIX, '');
      httpOnly = true;
    }
    const fields = splitNetscapeFields(line);
    if (fields === null) continue;
    const name = fields[5].trim();
    if (name === '') continue;
    const cookie: CookieObject = { name, value: fields[6], domain: fields[0].trim(), path: fields[2].trim() || '/' };
    if (fields[3].trim().toLowerCase() === 'true') cookie.secure = true;
    if (httpOnly) cookie.httpOnly = true;
    // 0 marks a session cookie.
    const expires = Number(fields[4].trim());
    if (Number.isFinite(expires) && expires > 0) cookie.expires = expires;
    cookies.push(cookie);
  }
  if (cookies.length === 0) throw new Error('No Netscape cookie lines found.');
  return cookies;
}

/**
 * The position of the bracket closing the one at `start`, or -1. Brackets
 * inside double-quoted strings (with backslash escapes) do not count.
 */
export function findMatchingBracket(text: string, start: number, open: string, close: string): number {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const ch = text[i];
    if (inString) {
      if (ch === '\\') i++;
      else if (ch === '"') inString = false;
    } else if (ch === '"') {
      inString = true;
    } else if (ch === open) {
      depth++;
    } else if (ch === close) {
      depth--;
      if (depth === 0) return i;
    }
  }
  return -1;
}

// Stacks of positions grow in typed arrays: a megabyte of "[" is a megabyte of entries.
class Stack {
  data = new Int32Array(16);
  length = 0;
  push(v: number): void {
    if (this.length === this.data.length) {
      const bigger = new Int32Array(this.data.length * 2);
      bigger.set(this.data);
      this.data = bigger;
    }
    this.data[this.length++] = v;
  }
  pop(): number {
    return this.data[--this.length];
  }
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;

/**
 * For every opening bracket, where findMatchingBracket would close it, in one
 * pass; -1 for brackets that cannot enclose JSON. Walks started at different
 * brackets differ only in where they believe strings begin, and two walks in
 * the same state at the same place never part again: so one stack serves all
 * walks that are outside a string here, and one all walks inside one. A
 * backslash outside a string is never JSON, so the brackets still open in that
 * walk are given up there (which also keeps the two walks from ever meeting).
 */
function bracketEnds(text: string, open: string, close: string): Int32Array {
  const openCode = open.charCodeAt(0);
  const closeCode = close.charCodeAt(0);
  const ends = new Int32Array(text.length).fill(-1);
  let outside: Stack | null = null;
  let inside: Stack | null = null;
  let escaped = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const wasOutside: Stack | null = outside;
    const wasInside: Stack | null = inside;
    const wasEscaped: boolean = escaped;
    outside = null;
    inside = null;
    escaped = false;
    if (wasInside) {
      if (wasEscaped || c !== QUOTE) {
        inside = wasInside;
        escaped = !wasEscaped && c === BACKSLASH;
      } else {
        outside = wasInside;
      }
    }
    if (c === openCode) {
      const walk: Stack = wasOutside ?? new Stack();
      walk.push(i);
      outside = walk;
    } else if (c === closeCode) {
      if (wasOutside) {
        ends[wasOutside.pop()] = i;
        if (wasOutside.length > 0) outside = wasOutside;
      }
    } else if (c === QUOTE) {
      inside ??= wasOutside;
    } else if (c !== BACKSLASH) {
      outside = wasOutside;
    }
  }
  return ends;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isNamedObject(value: unknown): value is CookieObject {
  return isObject(value) && typeof value.name === 'string' && value.name !== '';
}

type Whole = { value: unknown } | null;

function parseWhole(trimmed: string): Whole {
  // Valid JSON that opens with a bracket closes it at its very end; checking
  // that first spares the parser a long walk into a megabyte of "[".
  const first = trimmed[0];
  if (first === '[' || first === '{') {
    if (findMatchingBracket(trimmed, 0, first, first === '[' ? ']' : '}') !== trimmed.length - 1) return null;
  }
  try {
    return { value: JSON.parse(trimmed) as unknown };
  } catch {
    return null;
  }
}

/**
 * The first enclosed JSON text, opening bracket by opening bracket, that
 * `accept` takes. The whole text has been tried already and is skipped. The
 * text handed to the JSON parser is bounded (deep nesting is slow to parse) so
 * that pasted junk cannot stall the page.
 */
function firstEnclosed<T>(text: string, open: string, close: string, accept: (value: unknown) => T | null): T | null {
  if (!text.includes(close)) return null;
  const ends = bracketEnds(text, open, close);
  let budget = text.length + (1 << 20);
  for (let i = text.indexOf(open); i >= 0; i = text.indexOf(open, i + 1)) {
    const end = ends[i];
    if (end < 0 || (i === 0 && end === text.length - 1)) continue;
    const length = end + 1 - i;
    if (length > budget) continue;
    budget -= length;
    let value: unknown;
    try {
      value = JSON.parse(text.slice(i, end + 1));
    } catch {
      continue;
    }
    const found = accept(value);
    if (found !== null) return found;
  }
  return null;
}

function readOrigins(value: unknown): OriginEntry[] {
  if (!Array.isArray(value)) return [];
  const origins: OriginEntry[] = [];
  for (const entry of value) {
    if (!isObject(entry) || typeof entry.origin !== 'string' || entry.origin === '') continue;
    const items = Array.isArray(entry.localStorage) ? entry.localStorage : [];
    const localStorage: LocalStorageItem[] = [];
    for (const item of items) {
      if (isObject(item) && typeof item.name === 'string' && item.name !== '' && typeof item.value === 'string') {
        localStorage.push({ name: item.name, value: item.value });
      }
    }
    if (localStorage.length > 0) origins.push({ origin: entry.origin, localStorage });
  }
  return origins;
}

function asStorageState(value: unknown): CookieImport | null {
  if (!isObject(value) || !(Array.isArray(value.cookies) || Array.isArray(value.origins))) return null;
  // An entry without a name cannot be set as a cookie; keeping it would store junk.
  const cookies = Array.isArray(value.cookies) ? value.cookies.filter(isNamedObject) : [];
  return { cookies, origins: readOrigins(value.origins) };
}

function storageStateIn(trimmed: string, whole: Whole): CookieImport | null {
  const state = whole ? asStorageState(whole.value) : null;
  return state ?? firstEnclosed(trimmed, '{', '}', asStorageState);
}

function asCookieArray(value: unknown): CookieObject[] | null {
  return Array.isArray(value) && value.every(isNamedObject) ? value : null;
}

function cookieArrayIn(trimmed: string, whole: Whole): CookieObject[] | null {
  // An empty array means "no cookies" only when it is all there is: "prefs=[]; sid=x" is a name=value string.
  const array = whole ? asCookieArray(whole.value) : null;
  return array ?? firstEnclosed(trimmed, '[', ']', (v) => (Array.isArray(v) && v.length > 0 ? asCookieArray(v) : null));
}

/** The first storage-state object in the text (with a "cookies" or an "origins" array), or null. */
export function findStorageState(text: string): CookieImport | null {
  const trimmed = text.trim();
  return storageStateIn(trimmed, parseWhole(trimmed));
}

/** The first JSON array of named cookie objects in the text, even with other text around it, or null. */
export function findCookieArray(text: string): CookieObject[] | null {
  const trimmed = text.trim();
  return cookieArrayIn(trimmed, parseWhole(trimmed));
}

export function looksLikeCookieJson(text: string): boolean {
  return text.trimStart().startsWith('[');
}

function normalizeCookieDomain(domain: string): string {
  let d = domain.trim().replace(/^https?:\/\//i, '');
  const slash = d.indexOf('/');
  if (slash >= 0) d = d.slice(0, slash);
  d = d.trim();
  // A port is not part of a cookie's domain: "example.com:8080", "[::1]:80".
  const withPort = /^(\[[^\]]*\]|[^:]*):[0-9]*$/.exec(d);
  return withPort ? withPort[1].trim() : d;
}

export function readNameValueCookies(text: string, domain: string): CookieObject[] {
  const d = normalizeCookieDomain(domain);
  if (d === '') throw new Error('Domain is required when importing a name=value cookie string.');
  const cookies: CookieObject[] = [];
  for (const raw of text.split(';')) {
    const piece = raw.trim();
    const eq = piece.indexOf('=');
    if (eq <= 0) continue;
    const name = piece.slice(0, eq).trim();
    if (name === '') continue;
    cookies.push({ name, value: piece.slice(eq + 1).trim(), domain: d, path: '/' });
  }
  if (cookies.length === 0) throw new Error('No name=value cookie pairs found.');
  return cookies;
}

/** Cookies and per-origin localStorage from any of the four shapes; throws an Error with the display message. */
export function parseCookieText(text: string, domain = ''): CookieImport {
  const trimmed = text.trim();
  if (trimmed === '') return { cookies: [], origins: [] };
  if (isNetscapeCookieText(trimmed)) return { cookies: readNetscapeCookies(trimmed), origins: [] };

  const whole = parseWhole(trimmed);
  const state = storageStateIn(trimmed, whole);
  if (state) return state;
  const cookies = cookieArrayIn(trimmed, whole);
  if (cookies) return { cookies, origins: [] };

  // Broken JSON read as name=value pairs would be saved as junk cookies.
  if (trimmed.startsWith('[') || trimmed.startsWith('{')) {
    throw new Error(
      whole === null
        ? 'Cookie text is not valid JSON.'
        : 'Cookie JSON must be an array of named cookies or an object with "cookies" or "origins".',
    );
  }
  return { cookies: readNameValueCookies(trimmed, domain), origins: [] };
}
