import { describe, expect, test } from 'vitest';
import {
  buildImportRow,
  detectDelimiter,
  fieldFromHeader,
  firstLineIsHeader,
  guessColumnMapping,
  looksLikeProxy,
  parseImportText,
  previewImportText,
  scanImportLines,
  setColumnField,
  shownSample,
  splitImportLines,
  type ColumnField,
  type ColumnMapping,
  type ImportOptions,
} from './importProfiles';

const options = (extra: Partial<ImportOptions> = {}): ImportOptions => ({
  namePrefix: 'import-',
  proxyScheme: 'http',
  webrtcMode: 'real',
  statusId: null,
  tagIds: [],
  platform: null,
  notesWholeLine: false,
  applyProxyId: null,
  ...extra,
});

const COOKIES = '[{"name":"sid","value":"a,b","domain":".x.test"}]';

describe('lines and delimiters', () => {
  test('line breaks with or without carriage returns; blank lines dropped, cells untrimmed', () => {
    expect(splitImportLines(' a\t1 \r\n\r\n   \nb\t2\n')).toEqual([' a\t1 ', 'b\t2']);
  });

  test.each([
    { why: 'carriage returns before line feeds and blank lines', text: ' a\t1 \r\n\r\n   \nb\t2\n' },
    { why: 'lines of other white space only', text: '\u00a0\u3000\n\t\v\f\nx\n\ufeff' },
    { why: 'a lone carriage return stays inside its line', text: 'a\rb\n\r\r\nc\r' },
    { why: 'no line break at all', text: 'only' },
    { why: 'nothing', text: '' },
  ])('the preview scan finds the lines the full split finds: $why', ({ text }) => {
    const all = splitImportLines(text);
    expect(scanImportLines(text, 100)).toEqual({ lines: all, count: all.length });
    expect(scanImportLines(text, 1)).toEqual({ lines: all.slice(0, 1), count: all.length });
  });

  test.each([
    { why: 'no lines', lines: [], delimiter: '\t' },
    { why: 'tabs win over commas they also hold', lines: ['a\tb,c', 'd\te,f', 'g,h'], delimiter: '\t' },
    { why: '";" in half the lines is tried before "," in all', lines: ['a;b,c', 'd,e'], delimiter: ';' },
    { why: 'pipes', lines: ['a|b', 'c|d'], delimiter: '|' },
    { why: 'single values fall back to a comma', lines: ['alpha', 'beta'], delimiter: ',' },
  ])('$why', ({ lines, delimiter }) => {
    expect(detectDelimiter(lines)).toBe(delimiter);
  });

  test('the preview keeps ten rows and counts them all; a header line is not a row', () => {
    const text = ['login;pass', ...Array.from({ length: 12 }, (_, i) => `u${i};p;${i === 11 ? 'x' : ''}`)].join('\n');
    const preview = previewImportText(text, 'auto', true);
    expect(preview).toMatchObject({ delimiter: ';', headerNames: ['login', 'pass'], totalRows: 12, columnCount: 3 });
    expect(preview.rows).toHaveLength(10);
    const all = parseImportText(text, ',', true);
    expect(all.rows).toHaveLength(12);
    expect(all.totalRows).toBeUndefined();
    expect(all.rows[0]).toEqual(['u0;p;']);
  });

  test('a one-line text with a header has no data rows', () => {
    expect(previewImportText('login\tpass', 'auto', true)).toMatchObject({ rows: [], totalRows: 0, columnCount: 0 });
  });
});

describe('the column guess', () => {
  test.each([
    { cell: 'Profile Name', field: 'name' },
    { cell: 'User Name', field: 'name' },
    { cell: 'Proxy name', field: 'name' },
    { cell: 'Username', field: 'login' },
    { cell: 'E-mail address', field: 'ignore' },
    { cell: ' Password ', field: 'password' },
    { cell: 'Access token', field: 'token' },
    { cell: 'cookies-json', field: 'cookies' },
    { cell: 'Notes', field: 'notes' },
    { cell: 'filename', field: 'ignore' },
  ])('header $cell is $field', ({ cell, field }) => {
    expect(fieldFromHeader(cell)).toBe(field);
  });

  test.each([
    { sample: 'h.test:8080', proxy: true },
    { sample: 'socks5://u:p@h:1080', proxy: true },
    { sample: 'john@example.com', proxy: false },
    { sample: 'h.test: 80', proxy: false },
    { sample: '[{"a":1}]', proxy: false },
    { sample: 'h:99999', proxy: false },
  ])('$sample looks like a proxy: $proxy', ({ sample, proxy }) => {
    expect(looksLikeProxy(sample)).toBe(proxy);
  });

  test.each([
    {
      why: 'login, password and proxy without a header',
      text: 'john\tsecret\th.test:80:u:p',
      header: false,
      mapping: ['login', 'password', 'proxy'],
    },
    { why: 'a cookie column by its "["', text: `john,secret,${COOKIES}`, header: false, mapping: ['login', 'password', 'cookies', 'ignore', 'ignore', 'ignore'] },
    { why: 'a host:port login is taken for a proxy', text: 'box:22\tpw', header: false, mapping: ['proxy', 'password'] },
    {
      why: 'a later header column takes the field over; samples fill the rest',
      text: 'user\tlogin\tx\n a \tb\tc.test:80',
      header: true,
      mapping: ['ignore', 'login', 'proxy'],
    },
  ])('$why', ({ text, header, mapping }) => {
    expect(guessColumnMapping(previewImportText(text, 'auto', header))).toEqual(mapping);
  });

  test.each([
    { why: 'a normal export', text: 'name,login,password,proxy,notes\nshop,john,pw1,h.test:80,vip', header: true },
    { why: 'tab-separated, with a cookie column', text: `login\tpass\tcookies\njohn\tpw\t${COOKIES}`, header: true },
    { why: 'logins holding "user"', text: 'name,login,password,proxy\nshop0,shopuser0@mail.example,Passw0rd0,h.test:80', header: true },
    { why: 'logins holding "email"', text: 'login;password\nmy.email@mail.example;pw', header: true },
    { why: 'notes saying "note"', text: 'name,login,notes\nshop,john,note about the shop', header: true },
    { why: 'a note that reads like a numbered column, beside data', text: 'name,login,notes\nshop0,john,note 1', header: true },
    { why: 'passwords holding "pass"', text: 'login|password\njohn|mypass7', header: true },
    { why: 'logins holding "pass"', text: 'login,password\npassenger7,secret', header: true },
    { why: 'numbered columns', text: 'Notes 1,Notes 2,login\nvip,gold,john', header: true },
    { why: 'names of two and three words', text: 'Proxy URL\tUser name\tAccount login\tAccess token\nh.test:80\tshop\tjohn\ttok', header: true },
    { why: 'an empty cell on either line is neither', text: 'login,,password\njohn,,', header: true },
    { why: 'one named cell is not enough', text: 'login,x\njohn,pw', header: false },
    { why: 'no second line to tell', text: 'name,login,password', header: false },
    { why: 'a word with a digit in it is no column name', text: 'login2,password\njohn,pw', header: false },
    { why: 'nor four words', text: 'the login of the shop,password\njohn,pw', header: false },
    { why: 'headerless: field words inside data', text: 'shopuser0@mail.example,Passw0rd0\nshopuser1@mail.example,Passw0rd1', header: false },
    { why: 'headerless: field words on both lines', text: 'myuser,mypass\notheruser,otherpass', header: false },
    { why: 'headerless: field words on both lines, numbered', text: 'user1,pass1\nuser2,pass2', header: false },
    { why: 'headerless: a proxy line beside field words', text: 'myuser,mypass,h.test:80\nbob,pw,h.test:81', header: false },
    { why: 'headerless: a cookie array naming "name"', text: `myuser,mypass,${COOKIES}\nbob,pw,${COOKIES}`, header: false },
    { why: 'data only', text: 'john\tsecret\th.test:80:u:p\nann\tpw\th.test:81', header: false },
  ])('header guess: $why', ({ text, header }) => {
    expect(firstLineIsHeader(text)).toBe(header);
  });

  test('a field is held by one column; "ignore" by any number', () => {
    const mapping: ColumnMapping = ['login', 'password', 'ignore'];
    expect(setColumnField(mapping, 2, 'login')).toEqual(['ignore', 'password', 'login']);
    expect(setColumnField(mapping, 1, 'ignore')).toEqual(['login', 'ignore', 'ignore']);
    expect(mapping).toEqual(['login', 'password', 'ignore']);
  });
});

describe('building a row', () => {
  test('a comma-separated cookie array in the middle still reads to the end of the row', () => {
    const row = `john,${COOKIES},tail`.split(',');
    const built = buildImportRow(row, ['login', 'cookies'], ',', options(), 1);
    expect(JSON.parse(built.cookiesJson!)).toEqual([{ name: 'sid', value: 'a,b', domain: '.x.test' }]);
    expect(built.errors).toEqual([]);
    expect(built.input.name).toBe('john');
  });

  test.each([
    { why: 'no array', cell: 'junk', errors: ['cookies: no JSON array found'], cookies: null },
    { why: 'an empty array is no cookies and no error', cell: '[]', errors: [], cookies: null },
    { why: 'a bad proxy', proxy: 'h:0', errors: ['proxy: Invalid port "0" (expected 1-65535)'], cookies: null },
  ])('errors: $why', ({ cell = '', proxy = '', errors, cookies }) => {
    const built = buildImportRow([proxy, cell], ['proxy', 'cookies'], '\t', options({ applyProxyId: 9 }), 3);
    expect(built.errors).toEqual(errors);
    expect(built.cookiesJson).toBe(cookies);
    expect(built.proxy).toBeNull();
    expect(built.input.proxy_id).toBe(9);
  });

  test('a parsed proxy leaves the proxy id for the import; the fallback name uses the row number', () => {
    const built = buildImportRow(['', 'h.test:80'], ['login', 'proxy'], '\t', options({ applyProxyId: 9 }), 7);
    expect(built.proxy).toMatchObject({ host: 'h.test', port: 80 });
    expect(built.input).toMatchObject({ name: 'import-7', proxy_id: null, account_login: null, window_w: 1280, window_h: 800 });
  });

  test('whole-line notes leave out secrets, the proxy and everything from the cookies on', () => {
    const row = ['john', 'secret', 'tok', 'u:p@h:80', 'shop', COOKIES, 'more'];
    const mapping: ColumnMapping = ['login', 'password', 'token', 'proxy', 'ignore', 'cookies', 'ignore'];
    const built = buildImportRow(row, mapping, '\t', options({ notesWholeLine: true }), 1);
    expect(built.input.notes).toBe('john\tshop');
    expect(built.input).toMatchObject({ account_password: 'secret', account_token: 'tok' });
    const plain = buildImportRow(['a', ' note '], ['login', 'notes'], '\t', options(), 1);
    expect(plain.input.notes).toBe('note');
  });
});

describe('what the selectors show of a column', () => {
  const LONG = 'socks5://user1:a-very-long-proxy-secret-0123456789@h.test:1080';
  test.each([
    { why: 'a login as it is', cells: ['', ' john '], field: 'login', shown: 'john' },
    { why: 'a password column as the preview shows it', cells: ['secretpw0'], field: 'password', shown: '•••••••••' },
    { why: 'a token column too', cells: ['tok-123'], field: 'token', shown: '•••••••' },
    { why: 'a proxy line in any column, mapped or not', cells: ['http://cu0:cp0@csv0.proxy.test:30000'], field: 'ignore', shown: 'http://•••:•••@csv0.proxy.test:30000' },
    { why: 'masked before the cut, which would leave a part of it', cells: [LONG], field: 'proxy', shown: 'socks5://•••:•••@h.test:1080' },
    { why: 'a refused line with an "@" in its password', cells: ['h.example:8080:u3:S3cr@t3'], field: 'ignore', shown: 'h.example:8080:•••:•••' },
    { why: 'a refused line without a port', cells: ['u4:S3cret4@h.example'], field: 'proxy', shown: '•••:•••@h.example' },
    { why: 'a login holding "@" and ":"', cells: ['ann@mail.example:eu'], field: 'login', shown: 'ann@mail.example:eu' },
    { why: 'a note holding "@" and ":"', cells: ['call u4:S3cret4@h.example'], field: 'notes', shown: 'call u4:S3cret4@h.example' },
    { why: 'a long password cut after masking', cells: ['x'.repeat(50)], field: 'password', shown: `${'•'.repeat(40)}…` },
    { why: 'a cookie array stays as written', cells: [COOKIES], field: 'cookies', shown: `${COOKIES.slice(0, 40)}…` },
  ])('$why', ({ cells, field, shown }) => {
    expect(shownSample(cells.map((c) => [c]), 0, field as ColumnField)).toBe(shown);
  });
});
