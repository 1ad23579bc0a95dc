import { describe, expect, test, vi } from 'vitest';
import {
  findCookieArray,
  findMatchingBracket,
  findStorageState,
  isNetscapeCookieText,
  looksLikeCookieJson,
  parseCookieText,
  splitNetscapeFields,
} from './cookies';

const T = '\t';
const line = (...fields: string[]) => fields.join(T);
const HEADER = '# Netscape HTTP Cookie File';

describe('parseCookieText picks the first shape that applies', () => {
  test.each([
    { why: 'blank text is no cookies, not a failure', text: ' \n\t ', domain: '', cookies: [], origins: [] },
    { why: 'the whole text an empty array', text: ' [] ', domain: '', cookies: [], origins: [] },
    {
      why: 'a storage state wins over the cookie array inside it',
      text: '{"cookies":[{"name":"a","value":"1"}],"origins":[]}',
      domain: '',
      cookies: [{ name: 'a', value: '1' }],
      origins: [],
    },
    {
      why: 'a cookie array passes through with its own field names',
      text: '[{"name":"a","value":"1","expirationDate":17e8,"hostOnly":true}]',
      domain: '',
      cookies: [{ name: 'a', value: '1', expirationDate: 17e8, hostOnly: true }],
      origins: [],
    },
    {
      why: 'a cookie array after a variable assignment is found',
      text: 'const cookies = [{"name":"a","value":"x"}];',
      domain: '',
      cookies: [{ name: 'a', value: 'x' }],
      origins: [],
    },
    {
      why: 'a storage state wrapped in another object is found',
      text: '{"saved":{"origins":[{"origin":"https://a.test","localStorage":[{"name":"k","value":"v"}]}]}}',
      domain: '',
      cookies: [],
      origins: [{ origin: 'https://a.test', localStorage: [{ name: 'k', value: 'v' }] }],
    },
    {
      why: 'a Netscape header wins even over JSON after it',
      text: `${HEADER}\n${line('.a.test', 'TRUE', '/', 'FALSE', '0', 'sid', '1')}\n[{"name":"b"}]`,
      domain: '',
      cookies: [{ name: 'sid', value: '1', domain: '.a.test', path: '/' }],
      origins: [],
    },
    {
      why: 'a name=value string takes the given domain',
      text: 'sid=abc; theme = dark ',
      domain: 'a.test',
      cookies: [
        { name: 'sid', value: 'abc', domain: 'a.test', path: '/' },
        { name: 'theme', value: 'dark', domain: 'a.test', path: '/' },
      ],
      origins: [],
    },
  ])('$why', ({ text, domain, cookies, origins }) => {
    expect(parseCookieText(text, domain)).toEqual({ cookies, origins });
  });
});

describe('Netscape cookie files', () => {
  test.each([
    {
      why: 'tabs, secure flag, expiry and the leading dot kept',
      text: [HEADER, '', line('.a.test', 'TRUE', '/app', 'TRUE', '1700000000', 'sid', 'v1')].join('\n'),
      cookies: [{ name: 'sid', value: 'v1', domain: '.a.test', path: '/app', secure: true, expires: 1700000000 }],
    },
    {
      why: 'expiry 0 is a session cookie, "FALSE" secure is absent, empty path is "/"',
      text: line('a.test', 'FALSE', '', 'FALSE', '0', 'sid', 'v'),
      cookies: [{ name: 'sid', value: 'v', domain: 'a.test', path: '/' }],
    },
    {
      why: '#HttpOnly_ marks the cookie and leaves the domain bare',
      text: line('#HttpOnly_.a.test', 'TRUE', '/', 'false', '5', 'sid', 'v'),
      cookies: [{ name: 'sid', value: 'v', domain: '.a.test', path: '/', httpOnly: true, expires: 5 }],
    },
    {
      why: 'spaces instead of tabs; the value comes back with single spaces',
      text: 'a.test  TRUE /  FALSE 0 sid  two   words',
      cookies: [{ name: 'sid', value: 'two words', domain: 'a.test', path: '/' }],
    },
    {
      why: 'tabs after the sixth field stay in the value, which is not trimmed',
      text: `${line('a.test', 'TRUE', '/', 'FALSE', '0', 'sid', ' x', 'y ')}\n# end`,
      cookies: [{ name: 'sid', value: ` x${T}y `, domain: 'a.test', path: '/' }],
    },
    {
      why: 'CRLF line ends do not reach the value',
      text: [HEADER, line('a.test', 'TRUE', '/', 'FALSE', '0', 'a', '1'), line('b.test', 'TRUE', '/', 'FALSE', '0', 'b', '2')].join(
        '\r\n',
      ),
      cookies: [
        { name: 'a', value: '1', domain: 'a.test', path: '/' },
        { name: 'b', value: '2', domain: 'b.test', path: '/' },
      ],
    },
    {
      why: 'short lines, blank names and comments are skipped while one line gives a cookie',
      text: [
        HEADER,
        '# a comment',
        line('a.test', 'TRUE', '/'),
        line('a.test', 'TRUE', '/', 'FALSE', '0', ' ', 'v'),
        line('a.test', 'TRUE', '/', 'FALSE', '0', 'ok', 'v'),
      ].join('\n'),
      cookies: [{ name: 'ok', value: 'v', domain: 'a.test', path: '/' }],
    },
  ])('$why', ({ text, cookies }) => {
    expect(parseCookieText(text)).toEqual({ cookies, origins: [] });
  });

  test('a header with only comments has no cookie lines', () => {
    expect(() => parseCookieText(`${HEADER}\n# nothing else\n`)).toThrow(new Error('No Netscape cookie lines found.'));
  });

  test.each([
    { why: 'header anywhere, any case, space optional', text: 'junk\n#netscape http cookie file', yes: true },
    { why: 'first data line with flags and digits', text: `# note\n${line('a', 'TRUE', '/', 'false', '0', 'n', 'v')}`, yes: true },
    { why: 'an #HttpOnly_ line counts as data', text: line('#HttpOnly_a', 'TRUE', '/', 'TRUE', '9', 'n', 'v'), yes: true },
    { why: 'expiry not digits', text: line('a', 'TRUE', '/', 'FALSE', 'soon', 'n', 'v'), yes: false },
    { why: 'a flag that is not true/false', text: line('a', 'yes', '/', 'FALSE', '0', 'n', 'v'), yes: false },
    { why: 'fewer than seven fields', text: line('a', 'TRUE', '/', 'FALSE', '0', 'n'), yes: false },
    { why: 'only comments, no header', text: '# one\n# two', yes: false },
  ])('recognised: $why', ({ text, yes }) => {
    expect(isNetscapeCookieText(text)).toBe(yes);
  });

  test('a Netscape-like line with a word for expiry goes on to the other shapes', () => {
    const text = line('a.test', 'TRUE', '/', 'FALSE', 'never', 'sid', 'v');
    expect(() => parseCookieText(text)).toThrow('Domain is required when importing a name=value cookie string.');
  });

  test('splitNetscapeFields prefers tabs and keeps spaces inside tab fields', () => {
    expect(splitNetscapeFields(line('a b', 'TRUE', '/', 'FALSE', '0', 'n', 'v'))).toEqual(['a b', 'TRUE', '/', 'FALSE', '0', 'n', 'v']);
    expect(splitNetscapeFields('a b c d e f')).toBeNull();
  });
});

describe('storage state', () => {
  test.each([
    {
      why: '"cookies" without "origins"',
      state: { cookies: [{ name: 'a', sameSite: 'Lax' }] },
      cookies: [{ name: 'a', sameSite: 'Lax' }],
      origins: [],
    },
    {
      why: '"origins" without "cookies"',
      state: { origins: [{ origin: 'https://a.test', localStorage: [{ name: 'k', value: '' }] }] },
      cookies: [],
      origins: [{ origin: 'https://a.test', localStorage: [{ name: 'k', value: '' }] }],
    },
    {
      why: 'origins with empty, nameless or non-text storage are dropped; other fields go',
      state: {
        cookies: [],
        origins: [
          { origin: 'https://empty.test', localStorage: [] },
          { origin: 'https://nameless.test', localStorage: [{ name: '', value: 'v' }, { value: 'v' }] },
          { origin: 'https://a.test', extra: 1, localStorage: [{ name: 'n', value: 1 }, { name: 'k', value: 'v', x: 2 }] },
          { origin: '', localStorage: [{ name: 'k', value: 'v' }] },
          'https://text.test',
          { localStorage: [{ name: 'k', value: 'v' }] },
        ],
      },
      cookies: [],
      origins: [{ origin: 'https://a.test', localStorage: [{ name: 'k', value: 'v' }] }],
    },
    {
      why: 'cookies that are not objects with a text name are not kept',
      state: { cookies: [{ name: 'a' }, { value: 'x' }, { name: '' }, { name: 7 }, null, 'c=1', [], { name: 'b' }] },
      cookies: [{ name: 'a' }, { name: 'b' }],
      origins: [],
    },
    { why: 'a non-array "origins" gives no origins', state: { cookies: [], origins: {} }, cookies: [], origins: [] },
  ])('$why', ({ state, cookies, origins }) => {
    expect(parseCookieText(JSON.stringify(state))).toEqual({ cookies, origins });
  });

  test('an object with neither array is not a storage state', () => {
    expect(findStorageState('{"cookies":{"name":"a"},"origins":"x"}')).toBeNull();
  });
});

describe('findCookieArray', () => {
  test.each([
    { why: 'brackets inside strings do not end the array', text: 'x = [{"name":"a]","value":"[["}] tail', found: [{ name: 'a]', value: '[[' }] },
    { why: 'escaped quotes inside strings', text: 'v=[{"name":"a","value":"say \\"]\\" ok"}]', found: [{ name: 'a', value: 'say "]" ok' }] },
    { why: 'a stray quote before the array does not hide it', text: 'he said "hi [{"name":"a"}]', found: [{ name: 'a' }] },
    { why: 'a broken first array is passed over', text: '[oops] [{"name":"a"}]', found: [{ name: 'a' }] },
    { why: 'an outer array of arrays gives way to the inner cookie array', text: '[[{"name":"a"}], 1]', found: [{ name: 'a' }] },
    { why: 'an element without a name spoils the array', text: '[{"name":"a"},{"value":"b"}]', found: null },
    { why: 'null elements spoil the array', text: '[null]', found: null },
    { why: 'an empty array inside other text is not a cookie array', text: 'prefs=[]', found: null },
    { why: 'the whole text an empty array', text: '[]', found: [] },
    { why: 'no closing bracket', text: '[{"name":"a"}', found: null },
  ])('$why', ({ text, found }) => {
    expect(findCookieArray(text)).toEqual(found);
  });

  test.each([
    { text: '  [{"name":"a"}]', yes: true },
    { text: 'x=[]', yes: false },
    { text: '{"cookies":[]}', yes: false },
  ])('looksLikeCookieJson($text)', ({ text, yes }) => {
    expect(looksLikeCookieJson(text)).toBe(yes);
  });

  // Generous, so a loaded machine never trips it; a scan that tried every
  // bracket against the rest of the text would take minutes here.
  const SCAN_BOUND_MS = 10_000;

  test('a megabyte of opening brackets is passed over quickly', () => {
    const started = performance.now();
    expect(findCookieArray('['.repeat(1 << 20))).toBeNull();
    expect(findStorageState('{'.repeat(1 << 20) + '}')).toBeNull();
    expect(() => parseCookieText('['.repeat(1 << 20))).toThrow('Cookie text is not valid JSON.');
    expect(performance.now() - started).toBeLessThan(SCAN_BOUND_MS);
  });

  // Parsing deep nesting is slow however it is scanned: the bound is on what the parser is handed (the
  // whole text once, then pieces of the text's length and a megabyte in all), which no machine's load moves.
  test('deeply nested arrays with junk inside are bounded too', () => {
    const depth = 200_000;
    const text = '['.repeat(depth) + 'x' + ']'.repeat(depth);
    const parse = vi.spyOn(JSON, 'parse');
    try {
      expect(findCookieArray(text)).toBeNull();
      const handed = parse.mock.calls.reduce((sum, [piece]) => sum + String(piece).length, 0);
      expect(handed).toBeGreaterThan(0);
      expect(handed).toBeLessThanOrEqual(2 * text.length + (1 << 20));
    } finally {
      parse.mockRestore();
    }
  });
});

describe('findMatchingBracket', () => {
  test.each([
    { why: 'nested', text: '[a[b]c]', start: 0, end: 6 },
    { why: 'a closing bracket in a string is ignored', text: '["]"]', start: 0, end: 4 },
    { why: 'an escaped quote does not end the string', text: '["\\"]"]', start: 0, end: 6 },
    { why: 'a walk from inside a string sees the quotes the other way', text: '"[" ]', start: 1, end: -1 },
    { why: 'unclosed', text: '[[]', start: 0, end: -1 },
  ])('$why', ({ text, start, end }) => {
    expect(findMatchingBracket(text, start, '[', ']')).toBe(end);
  });

  // The scan matches every bracket in one pass; it has to find what walking
  // from each opening bracket in turn finds, stray quotes and escapes included.
  test('the one-pass scan finds what walking from every bracket finds', () => {
    const named = (v: unknown) => typeof v === 'object' && v !== null && typeof (v as { name?: unknown }).name === 'string' && (v as { name: string }).name !== '';
    const walkEveryBracket = (text: string) => {
      for (let i = text.indexOf('['); i >= 0; i = text.indexOf('[', i + 1)) {
        const end = findMatchingBracket(text, i, '[', ']');
        if (end < 0) continue;
        try {
          const v: unknown = JSON.parse(text.slice(i, end + 1));
          const whole = i === 0 && end === text.length - 1;
          if (Array.isArray(v) && (v.length > 0 || whole) && v.every(named)) return v;
        } catch {
          // passed over, like the scan does
        }
      }
      return null;
    };
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const tokens = ['[', ']', '"', '\\', '\\"', '{"name":"a"}', '{"name":"]"}', '{"name":"\\\\"}', '{"name":"\\"]"}', ',', 'x', '"["'];
    let found = 0;
    for (let round = 0; round < 20000; round++) {
      const length = 1 + Math.floor(random() * 12);
      const text = Array.from({ length }, () => tokens[Math.floor(random() * tokens.length)]).join('');
      const expected = walkEveryBracket(text);
      if (expected !== null) found++;
      expect(findCookieArray(text), JSON.stringify(text)).toEqual(expected);
    }
    expect(found).toBeGreaterThan(100);
  });
});

describe('the name=value reader', () => {
  test.each([
    { why: 'a link is reduced to its host', domain: ' HTTPS://Shop.a.test/cart?x=1 ', host: 'Shop.a.test' },
    { why: 'a leading dot is kept', domain: '.a.test', host: '.a.test' },
    { why: 'a port is not part of the domain', domain: 'http://a.test:8080/x', host: 'a.test' },
    { why: 'a bracketed IPv6 host loses only its port', domain: '[::1]:80', host: '[::1]' },
  ])('domain: $why', ({ domain, host }) => {
    expect(parseCookieText('a=1', domain).cookies).toEqual([{ name: 'a', value: '1', domain: host, path: '/' }]);
  });

  test('a piece with two "=" keeps the rest as its value; empty names and bare words are skipped', () => {
    expect(parseCookieText('tok=a=b; =x; junk; ;  = y; n=', 'a.test').cookies).toEqual([
      { name: 'tok', value: 'a=b', domain: 'a.test', path: '/' },
      { name: 'n', value: '', domain: 'a.test', path: '/' },
    ]);
  });

  test('an empty array as a value does not swallow the other cookies', () => {
    expect(parseCookieText('prefs=[]; sid=x', 'a.test').cookies.map((c) => c.name)).toEqual(['prefs', 'sid']);
  });

  test.each([
    { why: 'no domain', text: 'a=1', domain: '', message: 'Domain is required when importing a name=value cookie string.' },
    { why: 'a scheme and "/" only', text: 'a=1', domain: 'https:///', message: 'Domain is required when importing a name=value cookie string.' },
    { why: 'domain checked before the pairs', text: 'junk', domain: ' ', message: 'Domain is required when importing a name=value cookie string.' },
    { why: 'no usable pair', text: 'junk; =x', domain: 'a.test', message: 'No name=value cookie pairs found.' },
    { why: 'a JSON object of no known shape', text: '{"name":"a"}', domain: 'a.test', message: 'Cookie JSON must be an array of named cookies or an object with "cookies" or "origins".' },
    { why: 'an array with a nameless element', text: '[{"value":"a"}]', domain: 'a.test', message: 'Cookie JSON must be an array of named cookies or an object with "cookies" or "origins".' },
    { why: 'broken JSON is not read as pairs', text: '[{"name":"a",}] ', domain: 'a.test', message: 'Cookie text is not valid JSON.' },
  ])('fails: $why', ({ text, domain, message }) => {
    expect(() => parseCookieText(text, domain)).toThrow(new Error(message));
  });
});
