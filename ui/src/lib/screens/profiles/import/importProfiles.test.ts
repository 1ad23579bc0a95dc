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
    expect(splitImportLines(' a\t1 \r\n\r\n   \nb\t2\n', '\t')).toEqual([[' a', '1 '], ['b', '2']]);
  });

  test.each([
    { why: 'carriage returns before line feeds and blank lines', text: ' a\t1 \r\n\r\n   \nb\t2\n' },
    { why: 'lines of other white space only', text: '\u00a0\u3000\n\t\v\f\nx\n\ufeff' },
    { why: 'a lone carriage return stays inside its line', text: 'a\rb\n\r\r\nc\r' },
    { why: 'no line break at all', text: 'only' },
    { why: 'nothing', text: '' },
    { why: 'quoted cells holding line breaks, blank lines and the delimiter', text: '"a\n\nb"\t"c\td"\r\n\n \n"e""\r\nf"\tg' },
    { why: 'a last quoted cell without a line break after it', text: 'x\t"y\nz"' },
  ])('the preview scan finds the records the full split finds: $why', ({ text }) => {
    const all = splitImportLines(text, '\t');
    expect(scanImportLines(text, '\t', 100)).toEqual({ lines: all, count: all.length });
    expect(scanImportLines(text, '\t', 1)).toEqual({ lines: all.slice(0, 1), count: all.length });
  });

  test.each([
    { why: 'no lines', lines: [], delimiter: '\t' },
    { why: 'tabs win over commas they also hold', lines: ['a\tb,c', 'd\te,f', 'g,h'], delimiter: '\t' },
    { why: '";" in half the lines is tried before "," in all', lines: ['a;b,c', 'd,e'], delimiter: ';' },
    { why: 'pipes', lines: ['a|b', 'c|d'], delimiter: '|' },
    { why: 'single values fall back to a comma', lines: ['alpha', 'beta'], delimiter: ',' },
    { why: 'a ";" inside a quoted cell is not counted', lines: ['"Smith; Ann"', '"Doe; Bob"'], delimiter: ',' },
    { why: 'records, not lines, are counted', lines: ['"a\nb\nc\nd";x', 'e;f', 'g'], delimiter: ';' },
    { why: 'a header of names decides: tags joined by ";"', lines: ['name,email,password,proxy,tags', 'a,a@mail.example,pw,h.test:80,ads;eu', 'b,b@mail.example,pw,h.test:81,ads;us'], delimiter: ',' },
    { why: 'a header of names decides: a "|" in a note', lines: ['name,login,password,notes', 'a,a@mail.example,pw,left|right'], delimiter: ',' },
    { why: 'the delimiter that gives the most names wins', lines: ['name,login|email,password', 'a,a@mail.example,pw'], delimiter: ',' },
    { why: 'a header read with its quoting', lines: ['"name";"login, email";"password"', 'a;a,b@mail.example;pw'], delimiter: ';' },
    { why: 'names on every line are no header: the rule of half the lines', lines: ['login,pass;word', 'user,pass;word'], delimiter: ';' },
    { why: 'headerless: a ";" in one note of three', lines: ['jane@mail.example,Pass1,note; user pool', 'bob@mail.example,Pass2,', 'cy@mail.example,Pass3,'], delimiter: ',' },
  ])('$why', ({ lines, delimiter }) => {
    expect(detectDelimiter(lines.join('\n'))).toBe(delimiter);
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
    { why: 'a column of codes', text: 'login,password,2FA,proxy\njohn@mail.example,pw1,123456,h.test:80', header: true },
    { why: 'a column of addresses', text: 'name,login,password,IPv4\nshop,john@mail.example,pw1,10.0.0.1', header: true },
    { why: 'a column named for a scheme', text: 'name,login,password,socks5\nshop,john@mail.example,pw1,socks5://u:p@h.test:1080', header: true },
    { why: 'a numbered column', text: 'login,password,Col 3\njohn@mail.example,pw1,x', header: true },
    { why: 'an ID column', text: 'ID,login,password\n1,john@mail.example,pw1', header: true },
    { why: 'a "#" column', text: '#\tlogin\tpassword\n1\tjohn@mail.example\tpw1', header: true },
    { why: 'headerless: names, a password, and the same on the second line', text: 'Main profile,Test user,Passw0rd\nSecond profile,Other user,Xyz987', header: false },
    { why: 'a quoted header cell holding the delimiter', text: '"name, full",login,password\n"Ann, EU",ann@mail.example,pw1', header: true },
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

// What the dialog makes of a pasted text with its opening options: the header flag it guesses, then the
// rows the import sends, each with the fields it imports.
function imported(text: string) {
  const header = firstLineIsHeader(text);
  const preview = previewImportText(text, 'auto', header);
  const mapping = guessColumnMapping(preview);
  const table = parseImportText(text, preview.delimiter, header);
  const rows = table.rows.map((row, i) => {
    const built = buildImportRow(row, mapping, table.delimiter, options({ notesWholeLine: true }), i + 1);
    const { name, account_login: login, account_password: password, notes } = built.input;
    const proxy = built.proxy ? `${built.proxy.host}:${built.proxy.port}` : null;
    return { name, login, password, proxy, notes, cookies: built.cookiesJson, errors: built.errors };
  });
  return { header, delimiter: preview.delimiter, totalRows: preview.totalRows, rows };
}

const quoted = (cell: string) => `"${cell.replaceAll('"', '""')}"`;
// A cookie array whose pieces between commas would read as quoted cells ("y") were quoting not ended at its "[".
const HOSTS_COOKIES = '[{"name":"sid","value":"a,b","hosts":["x","y","z"]}]';
const EXPORT = [
  'name,email,password,proxy,notes,tags',
  '"Export 1, EU",jane1@email.example,Pass1word,socks5://eu1:pw1@exp1.proxy.test:1080,"note: warm up, day 1",ads;eu',
  'Export 2,jane2@email.example,Pass2word,socks5://eu2:pw2@exp2.proxy.test:1080,,ads;eu',
];

describe('reading an export', () => {
  test.each([
    {
      why: 'quoted delimiters in a name and a note; tags joined by ";" leave the delimiter a comma',
      text: EXPORT.join('\n'),
      rows: [
        { name: 'Export 1, EU', login: 'jane1@email.example', password: 'Pass1word', proxy: 'exp1.proxy.test:1080', notes: 'Export 1, EU,jane1@email.example,note: warm up, day 1,ads;eu' },
        { name: 'Export 2', login: 'jane2@email.example', password: 'Pass2word', proxy: 'exp2.proxy.test:1080', notes: 'Export 2,jane2@email.example,,ads;eu' },
      ],
    },
    {
      why: 'the same with CRLF line ends',
      text: `${EXPORT.join('\r\n')}\r\n`,
      rows: [{ name: 'Export 1, EU', password: 'Pass1word' }, { name: 'Export 2', password: 'Pass2word' }],
    },
    {
      why: 'doubled quotes inside a quoted cell and just before its delimiter',
      text: 'name,login,password\n"Shop ""A""",ann@mail.example,"pw,""x"""\nplain,bob@mail.example,pw2',
      rows: [{ name: 'Shop "A"', login: 'ann@mail.example', password: 'pw,"x"' }, { name: 'plain', password: 'pw2' }],
    },
    {
      why: 'a quoted note with a line break and a blank line inside is one row; a CR LF inside reads as a line feed',
      text: 'login,password,notes\r\nann@mail.example,pw1,"line one\r\n\r\nline three"\r\nbob@mail.example,pw2,short',
      rows: [
        { login: 'ann@mail.example', password: 'pw1', notes: 'ann@mail.example,line one\n\nline three' },
        { login: 'bob@mail.example', password: 'pw2', notes: 'bob@mail.example,short' },
      ],
    },
    {
      why: 'a quoted cookie array with doubled quotes, and an unquoted one after a quoted cell',
      text: `login,password,cookies,notes\nann@mail.example,pw1,${quoted(COOKIES)},vip\nbob@mail.example,pw2,${quoted(COOKIES)},\n"Cy, EU",pw3,${HOSTS_COOKIES}`,
      rows: [
        { login: 'ann@mail.example', cookies: COOKIES, errors: [] },
        { login: 'bob@mail.example', cookies: COOKIES, errors: [] },
        { login: 'Cy, EU', password: 'pw3', cookies: HOSTS_COOKIES, errors: [] },
      ],
    },
    {
      why: 'a quote inside an unquoted cell is kept as written',
      text: 'login,password,notes\nann@mail.example,pw1,"5"" screen"\nbob@mail.example,pw2,5" screen, glossy',
      rows: [{ notes: 'ann@mail.example,5" screen' }, { notes: 'bob@mail.example,5" screen, glossy' }],
    },
    {
      why: 'a stray opening quote stays in its cell and the lines after it stay rows',
      text: '"Bob,pass1\nann,pass2\ncy,pass3\ndan,pass4',
      rows: [{ login: '"Bob', password: 'pass1' }, { login: 'ann' }, { login: 'cy' }, { login: 'dan', password: 'pass4' }],
    },
    {
      why: 'an unquoted cookie array in the middle of the line, a quoted cell after it',
      text: `ann,pw1,${HOSTS_COOKIES},"tail, 1"\nbob,pw2,${HOSTS_COOKIES},tail2`,
      rows: [
        { login: 'ann', password: 'pw1', cookies: HOSTS_COOKIES, notes: 'ann', errors: [] },
        { login: 'bob', password: 'pw2', cookies: HOSTS_COOKIES, errors: [] },
      ],
    },
    {
      why: 'an unquoted cookie array at the end of the line',
      text: `ann,pw1,${HOSTS_COOKIES}\nbob,pw2,${COOKIES}`,
      rows: [
        { login: 'ann', cookies: HOSTS_COOKIES, errors: [] },
        { login: 'bob', cookies: COOKIES, errors: [] },
      ],
    },
    {
      why: 'a header beside a column the import leaves out: names are names, not logins',
      text: 'name,login,password,IPv4\nshop,john@mail.example,pw1,10.0.0.1\nbar,ann@mail.example,pw2,10.0.0.2',
      rows: [{ name: 'shop', login: 'john@mail.example', password: 'pw1' }, { name: 'bar', login: 'ann@mail.example' }],
    },
  ])('$why', ({ text, rows }) => {
    const read = imported(text);
    expect(read.delimiter).toBe(',');
    expect(read.totalRows).toBe(rows.length);
    expect(read.rows).toMatchObject(rows);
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
