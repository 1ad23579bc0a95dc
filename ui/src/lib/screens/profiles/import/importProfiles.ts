// Reading pasted account exports as a table: one profile per record, cells split
// at one delimiter, a cell in double quotes read as spreadsheets write it (cookie
// arrays pasted as they are may hold the delimiter, so the cookie cell runs to the
// end of the line instead).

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

const QUOTE = 34;
const FEED = 10;
const RETURN = 13;
const WHITE_SPACE = /\s/;

// What trim() would leave empty, looking no further than the first other character.
function isBlank(text: string, start: number, end: number): boolean {
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if ((c > 32 && c < 127) || !WHITE_SPACE.test(text[i])) return false;
  }
  return true;
}

// Whether the cell from `start` to `end` looks like cookie JSON, without cutting it out.
function opensArray(text: string, start: number, end: number): boolean {
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c === 91) return true;
    if ((c > 32 && c < 127) || !WHITE_SPACE.test(text[i])) return false;
  }
  return false;
}

// Whether the cell around `at`, on the line from `start`, looks like cookie JSON.
function inArrayCell(text: string, start: number, at: number, delimiter: number): boolean {
  let cell = at;
  while (cell > start && text.charCodeAt(cell - 1) !== delimiter) cell--;
  return opensArray(text, cell, at + 1);
}

// Where the quoted cell that opens at `open` closes, or -1 when the cell is not quoted: its closing quote
// (the first that is not half of a doubled one) must end the cell.
function closingQuote(text: string, open: number, delimiter: number): number {
  for (let at = open + 1; ; at += 2) {
    at = text.indexOf('"', at);
    if (at < 0) return -1;
    const next = text.charCodeAt(at + 1);
    if (next === QUOTE) continue;
    const ends =
      at + 1 === text.length || next === delimiter || next === FEED || (next === RETURN && text.charCodeAt(at + 2) === FEED);
    return ends ? at : -1;
  }
}

const unquote = (cell: string) => cell.replaceAll('""', '"').replaceAll('\r\n', '\n');

type Scan = { records: string[][]; count: number; sources: string[] };

/**
 * Reads the text as records of cells (not trimmed). A record is a line, unless a quoted cell holds line
 * breaks: a cell whose first character is a double quote and whose closing quote ends the cell is one
 * cell, its outer quotes dropped and its doubled quotes single. A cell that looks like cookie JSON ends
 * the quoting for the rest of its line, so that the cookie column, which takes that cell and all after
 * it, gets the array as written. Records that are white space only are dropped.
 * Builds the first `keep` records; counts them all only when `countAll` (else stops after `keep`);
 * with `written`, also keeps every record's text as written.
 */
function scanRecords(text: string, delimiter: string, keep: number, countAll: boolean, written = false): Scan {
  const records: string[][] = [];
  const sources: string[] = [];
  const length = text.length;
  const delimiterCode = delimiter.charCodeAt(0);
  let count = 0;
  // The next quote, delimiter and line feed at or after the reading position; positions only grow.
  let quote = -1;
  let split = -1;
  let feed = -1;
  const next = (char: string, cached: number, from: number) => {
    if (cached >= from || cached === length) return cached;
    const at = text.indexOf(char, from);
    return at < 0 ? length : at;
  };
  // Only a carriage return before a line feed belongs to the break.
  const lineStop = (start: number, end: number) => (end > start && end < length && text.charCodeAt(end - 1) === RETURN ? end - 1 : end);

  for (let start = 0; start < length; ) {
    if (count >= keep && !countAll) break;
    feed = next('\n', feed, start);
    quote = next('"', quote, start);
    const build = count < keep;
    // A line without a quote is a record of its own, split at every delimiter; so is a line whose first
    // quote stands in a cookie array (the cells before it hold none, and the array's line is split as written).
    if (quote >= feed || inArrayCell(text, start, quote, delimiterCode)) {
      const stop = lineStop(start, feed);
      if (!isBlank(text, start, stop)) {
        if (build) records.push(text.slice(start, stop).split(delimiter));
        if (written) sources.push(text.slice(start, stop));
        count++;
      }
      start = feed + 1;
      continue;
    }
    const cells: string[] = [];
    let at = start;
    let end: number;
    for (;;) {
      if (text.charCodeAt(at) === QUOTE) {
        const close = closingQuote(text, at, delimiterCode);
        if (close >= 0) {
          if (build) cells.push(unquote(text.slice(at + 1, close)));
          at = close + 1;
          if (at < length && text.charCodeAt(at) === delimiterCode) {
            at++;
            continue;
          }
          end = at;
          break;
        }
      }
      feed = next('\n', feed, at);
      // The next delimiter on this line, else its end: a text without the delimiter is not searched to its end.
      if (split < at) {
        const found = text.slice(at, feed).indexOf(delimiter);
        split = found < 0 ? feed : at + found;
      }
      const stop = lineStop(at, feed);
      if (opensArray(text, at, Math.min(split, stop))) {
        if (build) cells.push(...text.slice(at, stop).split(delimiter));
        end = stop;
        break;
      }
      if (split < stop) {
        if (build) cells.push(text.slice(at, split));
        at = split + 1;
        continue;
      }
      if (build) cells.push(text.slice(at, stop));
      end = stop;
      break;
    }
    // A line feed ends the record, with the carriage return before it.
    const after = text.charCodeAt(end) === RETURN ? end + 2 : end + 1;
    // Only white space outside quotes: a blank line.
    if (!isBlank(text, start, end)) {
      if (build) records.push(cells);
      if (written) sources.push(text.slice(start, end));
      count++;
    }
    start = after;
  }
  return { records, count, sources };
}

/** The text's records, each as its cells (see `scanRecords`). */
export function splitImportLines(text: string, delimiter: ImportDelimiter): string[][] {
  return scanRecords(text, delimiter, Infinity, true).records;
}

/** The first `keep` records of `splitImportLines(text, delimiter)` and how many it has, without reading all of the text into cells. */
export function scanImportLines(text: string, delimiter: ImportDelimiter, keep: number): { lines: string[][]; count: number } {
  const { records, count } = scanRecords(text, delimiter, keep, true);
  return { lines: records, count };
}

/** Each record's text as written, quotes and all: the failed rows of an import put back as text. */
export function writtenRecords(text: string, delimiter: ImportDelimiter): string[] {
  return scanRecords(text, delimiter, 0, true, true).sources;
}

const firstRecords = (text: string, delimiter: ImportDelimiter, keep: number) => scanRecords(text, delimiter, keep, false).records;

export function detectDelimiter(text: string): ImportDelimiter {
  const byHeader = headerDelimiter(text);
  if (byHeader) return byHeader;
  for (const candidate of DETECTION_ORDER) {
    const records = firstRecords(text, candidate, DETECTION_LINES);
    // Blank for one candidate, blank for all.
    if (records.length === 0) return '\t';
    const split = records.filter((cells) => cells.length > 1).length;
    if (split / records.length >= 0.5) return candidate;
  }
  return ',';
}

// A line of column names decides the delimiter: the one that splits it into the most names, as long as
// the line then reads as a header. Tags joined by ";" in one column do not make a comma export ";"-separated.
function headerDelimiter(text: string): ImportDelimiter | null {
  let best: { delimiter: ImportDelimiter; names: number; records: string[][] } | null = null;
  for (const delimiter of DETECTION_ORDER) {
    const records = firstRecords(text, delimiter, 2);
    if (records.length < 2) continue;
    // Only the best candidate's cells are looked at for data.
    const names = nameCount(records[0]);
    if (names >= 2 && (best === null || names > best.names)) best = { delimiter, names, records };
  }
  return best && opensWithHeader(best.records) ? best.delimiter : null;
}

function readTable(text: string, choice: DelimiterChoice, header: boolean, limit: number | null): ImportTable {
  const delimiter = choice === 'auto' ? detectDelimiter(text) : choice;
  // A preview builds only its first records: a paste of thousands of long lines is not split whole.
  const keep = limit === null ? Infinity : limit + 1;
  const { records, count } = scanRecords(text, delimiter, keep, true);
  let headerNames: string[] | null = null;
  let data = records;
  if (header && records.length > 0) {
    headerNames = records[0].map((cell) => cell.trim());
    data = records.slice(1);
  }
  const rows = limit === null ? data : data.slice(0, limit);
  let columnCount = 0;
  for (const row of rows) columnCount = Math.max(columnCount, row.length);
  const table: ImportTable = { delimiter, headerNames, rows, columnCount };
  if (limit !== null) table.totalRows = headerNames ? count - 1 : count;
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
// ("shopuser0@mail.example", "Passw0rd0") is no column name.
const STANDALONE_NAME = /^[^\d@:/]*?(\s\d+)?$/;
const AT_MOST_THREE_WORDS = /^\S+(\s+\S+){0,2}$/;

type CellKind = 'empty' | 'name' | 'data' | 'other';

// Data by its look: a proxy line, a cookie array (which holds "name" keys) or an address. Other cells
// that name no field ("2FA", "IPv4", "ID", "Col 3") may be the names of columns the import leaves out.
function cellKind(cell: string): CellKind {
  if (cell === '') return 'empty';
  if (looksLikeCookieJson(cell)) return 'data';
  if (isColumnName(cell)) return 'name';
  return cell.includes('@') || looksLikeProxy(cell) ? 'data' : 'other';
}

const isColumnName = (cell: string) =>
  !looksLikeCookieJson(cell) && STANDALONE_NAME.test(cell) && AT_MOST_THREE_WORDS.test(cell) && fieldFromHeader(cell) !== 'ignore';
const kindsOf = (cells: string[]) => cells.map((cell) => cellKind(cell.trim()));
const nameCount = (cells: string[]) => cells.filter((cell) => isColumnName(cell.trim())).length;
const namesColumns = (kinds: CellKind[]) => kinds.filter((kind) => kind === 'name').length >= 2 && !kinds.includes('data');

// Two or more of the first record's cells name a field and none is data, while the second record is
// not such a line too (a headerless text of field words on every line).
function opensWithHeader(records: string[][]): boolean {
  return records.length >= 2 && namesColumns(kindsOf(records[0])) && !namesColumns(kindsOf(records[1]));
}

/** Whether the text opens with a line of column names, read with the delimiter it is detected to have. */
export function firstLineIsHeader(text: string): boolean {
  return opensWithHeader(firstRecords(text, detectDelimiter(text), 2));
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
