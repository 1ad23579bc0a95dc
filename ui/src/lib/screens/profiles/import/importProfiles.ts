// Reading pasted account exports as a table: one profile per line, cells split
// at one delimiter (no quoting: cookie arrays may hold the delimiter, so the
// cookie cell runs to the end of the line instead).

import type { ProfileInput } from '$lib/bindings';
import { findCookieArray, looksLikeCookieJson } from '../cookies';
import { maskProxyCredentials, parseProxyLine, type ParsedProxyLine } from '$lib/proxyLine';

export type ImportDelimiter = '\t' | ',' | ';' | '|';
export type DelimiterChoice = 'auto' | ImportDelimiter;

export const IMPORT_DELIMITERS: ReadonlyArray<{ value: ImportDelimiter; name: string }> = [
  { value: '\t', name: 'Tab' },
  { value: ',', name: 'Comma' },
  { value: ';', name: 'Semicolon' },
  { value: '|', name: 'Pipe' },
];

// A comma is common inside values, so it is tried last.
const DETECTION_ORDER: ImportDelimiter[] = ['\t', ';', '|', ','];
const DETECTION_LINES = 50;
const PREVIEW_ROWS = 10;
const SAMPLE_ROWS = 8;

export type ImportField = 'name' | 'login' | 'password' | 'token' | 'proxy' | 'cookies' | 'notes';
export type ColumnField = ImportField | 'ignore';
export type ColumnMapping = ColumnField[];

export const IMPORT_FIELDS: ReadonlyArray<{ key: ImportField; label: string }> = [
  { key: 'name', label: 'Name' },
  { key: 'login', label: 'Account login' },
  { key: 'password', label: 'Account password' },
  { key: 'token', label: 'Access token' },
  { key: 'proxy', label: 'Proxy' },
  { key: 'cookies', label: 'Cookies' },
  { key: 'notes', label: 'Notes' },
];

export type ImportTable = {
  delimiter: ImportDelimiter;
  headerNames: string[] | null;
  rows: string[][];
  columnCount: number;
  totalRows?: number;
};

export type ImportOptions = {
  namePrefix: string;
  proxyScheme: string;
  webrtcMode: 'real' | 'disabled';
  statusId: number | null;
  tagIds: number[];
  platform: string | null;
  notesWholeLine: boolean;
  applyProxyId: number | null;
};

export type ImportRow = {
  input: ProfileInput;
  proxy: ParsedProxyLine | null;
  cookiesJson: string | null;
  errors: string[];
};

export function delimiterName(delimiter: ImportDelimiter): string {
  return IMPORT_DELIMITERS.find((d) => d.value === delimiter)?.name ?? delimiter;
}

export function splitImportLines(text: string): string[] {
  return text.split(/\r?\n/).filter((line) => line.trim() !== '');
}

export function detectDelimiter(lines: string[]): ImportDelimiter {
  if (lines.length === 0) return '\t';
  for (const candidate of DETECTION_ORDER) {
    const count = lines.filter((line) => line.includes(candidate)).length;
    if (count / lines.length >= 0.5) return candidate;
  }
  return ',';
}

const WHITE_SPACE = /\s/;

// What trim() would leave empty, looking no further than the first other character.
function isBlank(text: string, start: number, end: number): boolean {
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if ((c > 32 && c < 127) || !WHITE_SPACE.test(text[i])) return false;
  }
  return true;
}

/** The first `keep` lines of `splitImportLines(text)` and how many it has, without splitting all of the text. */
export function scanImportLines(text: string, keep: number): { lines: string[]; count: number } {
  const lines: string[] = [];
  let count = 0;
  for (let start = 0; start <= text.length; ) {
    const feed = text.indexOf('\n', start);
    const end = feed < 0 ? text.length : feed;
    // Only a carriage return before a line feed belongs to the break.
    const stop = feed > start && text.charCodeAt(feed - 1) === 13 ? feed - 1 : end;
    if (!isBlank(text, start, stop)) {
      if (count < keep) lines.push(text.slice(start, stop));
      count++;
    }
    start = end + 1;
  }
  return { lines, count };
}

function readTable(text: string, choice: DelimiterChoice, header: boolean, limit: number | null): ImportTable {
  // A preview reads only its first lines: a paste of thousands of long lines is not split whole.
  const scanned = limit === null ? null : scanImportLines(text, Math.max(DETECTION_LINES, limit + 1));
  const lines = scanned ? scanned.lines : splitImportLines(text);
  const lineCount = scanned ? scanned.count : lines.length;
  const delimiter = choice === 'auto' ? detectDelimiter(lines.slice(0, DETECTION_LINES)) : choice;
  let headerNames: string[] | null = null;
  let data = lines;
  if (header && lines.length > 0) {
    headerNames = lines[0].split(delimiter).map((cell) => cell.trim());
    data = lines.slice(1);
  }
  const kept = limit === null ? data : data.slice(0, limit);
  const rows = kept.map((line) => line.split(delimiter));
  let columnCount = 0;
  for (const row of rows) columnCount = Math.max(columnCount, row.length);
  const table: ImportTable = { delimiter, headerNames, rows, columnCount };
  if (limit !== null) table.totalRows = headerNames ? lineCount - 1 : lineCount;
  return table;
}

export function previewImportText(text: string, choice: DelimiterChoice, header: boolean): ImportTable {
  return readTable(text, choice, header, PREVIEW_ROWS);
}

export function parseImportText(text: string, choice: DelimiterChoice, header: boolean): ImportTable {
  return readTable(text, choice, header, null);
}

const NAME_WORD = /(^|[^a-z])(name|profile)([^a-z]|$)/;

export function fieldFromHeader(cell: string): ColumnField {
  const h = cell.trim().toLowerCase();
  if (NAME_WORD.test(h)) return 'name';
  if (h.includes('proxy')) return 'proxy';
  if (h.includes('cookie')) return 'cookies';
  if (h.includes('token')) return 'token';
  if (h.includes('pass')) return 'password';
  if (h.includes('note')) return 'notes';
  if (h.includes('login') || h.includes('user') || h.includes('email')) return 'login';
  return 'ignore';
}

// A column's name stands alone: at most three words naming a field, digits only as a column number after
// a space at its end ("Notes 2"). A login, a password or a note that merely holds a field word
// ("shopuser0@mail.example", "Passw0rd0") is data; so is a proxy line, which always holds its port's digits.
const STANDALONE_NAME = /^[^\d@:/]*?(\s\d+)?$/;
const AT_MOST_THREE_WORDS = /^\S+(\s+\S+){0,2}$/;

type CellKind = 'empty' | 'name' | 'data' | 'other';

function cellKind(cell: string): CellKind {
  if (cell === '') return 'empty';
  // A cookie array holds "name" keys.
  if (looksLikeCookieJson(cell)) return 'data';
  if (STANDALONE_NAME.test(cell) && AT_MOST_THREE_WORDS.test(cell) && fieldFromHeader(cell) !== 'ignore') return 'name';
  return /[@\d]/.test(cell) ? 'data' : 'other';
}

function kindsOf(line: string, delimiter: string): CellKind[] {
  return line.split(delimiter).map((cell) => cellKind(cell.trim()));
}

// Whether the text opens with a line of column names: two or more of its cells name a field and none is
// data, while the second line is not such a line too (a headerless text of field words on every line).
export function firstLineIsHeader(text: string): boolean {
  const { lines } = scanImportLines(text, DETECTION_LINES);
  if (lines.length < 2) return false;
  const delimiter = detectDelimiter(lines);
  const names = (kinds: CellKind[]) => kinds.filter((kind) => kind === 'name').length;
  const first = kindsOf(lines[0], delimiter);
  if (names(first) < 2 || first.includes('data')) return false;
  const second = kindsOf(lines[1], delimiter);
  return names(second) < 2 || second.includes('data');
}

export function looksLikeProxy(sample: string): boolean {
  if (sample === '' || /\s/.test(sample) || looksLikeCookieJson(sample)) return false;
  try {
    return parseProxyLine(sample) !== null;
  } catch {
    return false;
  }
}

/** The first non-empty trimmed cell of a column among the first `limit` rows, or ''. */
export function columnSample(rows: string[][], column: number, limit = rows.length): string {
  for (const row of rows.slice(0, limit)) {
    const cell = (row[column] ?? '').trim();
    if (cell !== '') return cell;
  }
  return '';
}

/** `text` cut to 40 characters, "…" marking the cut. */
export function shortenText(text: string): string {
  return text.length > 40 ? `${text.slice(0, 40)}…` : text;
}

// The secrets a column's selector never shows: the preview shows the password as bullets, the token not at all.
const MASKED_FIELDS: ColumnField[] = ['password', 'token'];

/** What the mapping's selectors show of a column: its sample, one bullet a character when the column
 *  holds a secret, and any proxy line's credentials hidden, before the cut (a cut line no longer reads
 *  as a proxy line). */
export function shownSample(rows: string[][], column: number, field: ColumnField): string {
  const sample = columnSample(rows, column);
  if (MASKED_FIELDS.includes(field)) return shortenText('•'.repeat(sample.length));
  return shortenText(looksLikeCookieJson(sample) ? sample : maskProxyCredentials(sample));
}

export function guessColumnMapping(table: ImportTable): ColumnMapping {
  let mapping: ColumnMapping = Array.from({ length: table.columnCount }, () => 'ignore');
  const holds = (field: ColumnField) => mapping.includes(field);
  if (table.headerNames) {
    table.headerNames.slice(0, table.columnCount).forEach((cell, column) => {
      const field = fieldFromHeader(cell);
      if (field !== 'ignore') mapping = setColumnField(mapping, column, field);
    });
  }
  for (let column = 0; column < mapping.length; column++) {
    if (mapping[column] !== 'ignore') continue;
    const sample = columnSample(table.rows, column, SAMPLE_ROWS);
    if (sample === '') continue;
    if (looksLikeCookieJson(sample) && !holds('cookies')) mapping[column] = 'cookies';
    else if (looksLikeProxy(sample) && !holds('proxy')) mapping[column] = 'proxy';
  }
  if (!table.headerNames) {
    if (!holds('login') && mapping[0] === 'ignore') mapping[0] = 'login';
    if (mapping.length >= 2 && !holds('password') && mapping[1] === 'ignore') mapping[1] = 'password';
  }
  return mapping;
}

export function setColumnField(mapping: ColumnMapping, column: number, field: ColumnField): ColumnMapping {
  return mapping.map((current, i) => {
    if (i === column) return field;
    return field !== 'ignore' && current === field ? 'ignore' : current;
  });
}

/** Whether the mapping names something a profile can be made from. */
export function mappingCanImport(mapping: ColumnMapping): boolean {
  return mapping.some((f) => f === 'proxy' || f === 'login' || f === 'name' || f === 'cookies');
}

// Secrets stay out of the notes: they show in the table, its tooltip and its search.
const KEPT_OUT_OF_NOTES: ColumnField[] = ['password', 'token', 'proxy'];

function wholeLineNotes(row: string[], mapping: ColumnMapping, delimiter: string): string {
  const cookiesAt = mapping.indexOf('cookies');
  const end = cookiesAt >= 0 ? Math.min(cookiesAt, row.length) : row.length;
  return row
    .slice(0, end)
    .filter((_, i) => !KEPT_OUT_OF_NOTES.includes(mapping[i] ?? 'ignore'))
    .join(delimiter)
    .trim();
}

export function buildImportRow(
  row: string[],
  mapping: ColumnMapping,
  delimiter: string,
  options: ImportOptions,
  number: number,
): ImportRow {
  const value = (field: ImportField) => {
    const column = mapping.indexOf(field);
    return column >= 0 && column < row.length ? row[column].trim() : '';
  };
  const errors: string[] = [];
  const notes = options.notesWholeLine ? wholeLineNotes(row, mapping, delimiter) : value('notes');

  let cookiesJson: string | null = null;
  const cookiesAt = mapping.indexOf('cookies');
  if (cookiesAt >= 0 && cookiesAt < row.length) {
    const text = row.slice(cookiesAt).join(delimiter).trim();
    if (text !== '') {
      const cookies = findCookieArray(text);
      if (cookies === null) errors.push('cookies: no JSON array found');
      else if (cookies.length > 0) cookiesJson = JSON.stringify(cookies);
    }
  }

  let proxy: ParsedProxyLine | null = null;
  const proxyText = value('proxy');
  if (proxyText !== '') {
    try {
      proxy = parseProxyLine(proxyText);
    } catch (e) {
      errors.push(`proxy: ${e instanceof Error ? e.message : String(e)}`);
    }
  }

  const orNull = (text: string) => (text === '' ? null : text);
  const input: ProfileInput = {
    name: value('name') || value('login') || `${options.namePrefix}${number}`,
    proxy_id: proxy ? null : options.applyProxyId,
    timezone: null,
    locale: null,
    webrtc_mode: options.webrtcMode,
    window_w: 1280,
    window_h: 800,
    notes: orNull(notes),
    account_login: orNull(value('login')),
    account_password: orNull(value('password')),
    account_token: orNull(value('token')),
    account_platform: options.platform,
    status_id: options.statusId,
    user_agent: null,
    fingerprint_seed: null,
    tag_ids: options.tagIds,
  };
  return { input, proxy, cookiesJson, errors };
}
