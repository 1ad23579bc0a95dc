import { describe, expect, test } from 'vitest';
import { formatProxyLine, maskProxyCredentials, parseProxyLine, proxyLineScheme, toProxyInput, type ParsedProxyLine } from './proxyLine';

const plain = (host: string, port: number, extra: Partial<ParsedProxyLine> = {}): ParsedProxyLine => ({
  scheme: null,
  host,
  port,
  username: '',
  password: '',
  ...extra,
});

describe('parseProxyLine reads the three connection forms', () => {
  test.each([
    { why: 'host:port', line: ' 1.2.3.4:8080 ', parsed: plain('1.2.3.4', 8080) },
    { why: 'host:port:user:pass', line: 'h.test:80:u:p', parsed: plain('h.test', 80, { username: 'u', password: 'p' }) },
    { why: 'user:pass@host:port', line: 'u:p@h.test:80', parsed: plain('h.test', 80, { username: 'u', password: 'p' }) },
    { why: 'empty user and password in the four-piece form', line: 'h:80::', parsed: plain('h', 80) },
    {
      why: 'the last "@" splits; the user ends at the first ":"',
      line: 'u:p:a@ss@h:80',
      parsed: plain('h', 80, { username: 'u', password: 'p:a@ss' }),
    },
    { why: 'a bracketed IPv6 host with credentials', line: 'u:p@[::1]:1080', parsed: plain('[::1]', 1080, { username: 'u', password: 'p' }) },
    { why: 'the host is kept as written', line: 'Proxy.Example:80', parsed: plain('Proxy.Example', 80) },
  ])('$why', ({ line, parsed }) => {
    expect(parseProxyLine(line)).toEqual(parsed);
  });

  test.each(['', '   ', '\t\n'])('a blank line %j is nothing, not a failure', (line) => {
    expect(parseProxyLine(line)).toBeNull();
  });
});

describe('scheme prefixes', () => {
  test.each([
    { why: 'http', line: 'http://h:80', scheme: 'http' },
    { why: 'https in capitals', line: 'HTTPS://h:80', scheme: 'https' },
    { why: 'socks5h in capitals', line: 'SOCKS5H://h:80', scheme: 'socks5' },
    { why: 'socks4 is read as socks5', line: 'socks4://h:80', scheme: 'socks5' },
    { why: 'bare socks', line: 'Socks://h:80', scheme: 'socks5' },
    { why: 'socks5', line: 'socks5://u:p@h:80', scheme: 'socks5' },
  ])('$why', ({ line, scheme }) => {
    expect(parseProxyLine(line)?.scheme).toBe(scheme);
    expect(proxyLineScheme(`  ${line}`)).toBe(scheme);
  });

  test.each([
    { why: 'an unknown word stays in the connection', line: 'ftp://h:80' },
    { why: 'a scheme word without "://"', line: 'http:h:80' },
  ])('not a prefix: $why', ({ line }) => {
    expect(proxyLineScheme(line)).toBeNull();
    expect(() => parseProxyLine(line)).toThrow(new Error('Expected user:pass@host:port or host:port:user:pass'));
  });
});

describe('rotation links', () => {
  test.each([
    { why: 'after a tab, trimmed', line: 'h:80\t https://r.test/x ', connection: plain('h', 80), rotateUrl: 'https://r.test/x' },
    { why: 'a tab takes any text, link or not', line: 'u:p@h:80 \tanything', connection: plain('h', 80, { username: 'u', password: 'p' }), rotateUrl: 'anything' },
    { why: 'a tab with nothing after it', line: 'h:80\t  ', connection: plain('h', 80), rotateUrl: undefined },
    { why: 'after ":https://"', line: 'h:80:u:p:https://r.test/a?b=c:d', connection: plain('h', 80, { username: 'u', password: 'p' }), rotateUrl: 'https://r.test/a?b=c:d' },
    { why: '":HTTP://" in capitals', line: 'h:80:HTTP://r.test', connection: plain('h', 80), rotateUrl: 'HTTP://r.test' },
    { why: 'the leftmost such ":" splits', line: 'h:80:http://a:http://b', connection: plain('h', 80), rotateUrl: 'http://a:http://b' },
    { why: 'behind a scheme prefix', line: 'socks5://h:80:https://r.test', connection: plain('h', 80, { scheme: 'socks5' }), rotateUrl: 'https://r.test' },
  ])('$why', ({ line, connection, rotateUrl }) => {
    const parsed = parseProxyLine(line);
    expect(parsed).toEqual(rotateUrl === undefined ? connection : { ...connection, rotateUrl });
    if (rotateUrl === undefined) expect(parsed).not.toHaveProperty('rotateUrl');
  });

  test('":https://" with nothing after it is not a link but user and password', () => {
    expect(parseProxyLine('h:80:https://')).toEqual(plain('h', 80, { username: 'https', password: '//' }));
  });
});

describe('failures', () => {
  test.each([
    { why: 'no ":" before the last "@"', line: 'user@h:80', message: 'Expected user:pass@host:port' },
    { why: 'no ":" after the last "@"', line: 'u:p@h', message: 'Expected user:pass@host:port' },
    { why: 'three pieces', line: 'h:80:u', message: 'Expected user:pass@host:port or host:port:user:pass' },
    { why: 'five pieces', line: 'h:80:u:p:x', message: 'Expected user:pass@host:port or host:port:user:pass' },
    { why: 'IPv6 without credentials', line: '[2001:db8::1]:80', message: 'Expected user:pass@host:port or host:port:user:pass' },
    { why: 'a comment is read like any line', line: '# my proxies', message: 'Expected user:pass@host:port or host:port:user:pass' },
    { why: 'empty host', line: ':80', message: 'Proxy host is empty' },
    { why: 'empty host with credentials', line: 'u:p@:80', message: 'Proxy host is empty' },
    { why: 'the port is checked before the host', line: ':0', message: 'Invalid port "0" (expected 1-65535)' },
  ])('$why', ({ line, message }) => {
    expect(() => parseProxyLine(line)).toThrow(new Error(message));
  });

  test.each([
    { why: 'zero', port: '0', result: 'Invalid port "0" (expected 1-65535)' },
    { why: 'the highest port', port: '65535', result: 65535 },
    { why: 'one above', port: '65536', result: 'Invalid port "65536" (expected 1-65535)' },
    { why: 'far above, not rounded or cut', port: '99999999999999999999', result: 'Invalid port "99999999999999999999" (expected 1-65535)' },
    { why: 'white space around the digits', port: ' 80 ', result: 80 },
    { why: 'leading zeros are still decimal', port: '0080', result: 80 },
    { why: 'a letter in it', port: '8o', result: 'Invalid port (expected 1-65535)' },
    { why: 'hexadecimal', port: '0x50', result: 'Invalid port (expected 1-65535)' },
    { why: 'an exponent', port: '1e3', result: 'Invalid port (expected 1-65535)' },
    { why: 'a fraction', port: '80.0', result: 'Invalid port (expected 1-65535)' },
    { why: 'a sign', port: '+80', result: 'Invalid port (expected 1-65535)' },
    { why: 'empty', port: '', result: 'Invalid port (expected 1-65535)' },
  ])('port $port: $why', ({ port, result }) => {
    for (const line of [`h:${port}:u:p`, `u:p@h:${port}`]) {
      if (typeof result === 'number') expect(parseProxyLine(line)?.port).toBe(result);
      else expect(() => parseProxyLine(line)).toThrow(new Error(result));
    }
  });

  test('a password in the port place is not shown in the message', () => {
    expect(() => parseProxyLine('h:u:p:s3cret')).toThrow(new Error('Invalid port (expected 1-65535)'));
  });
});

describe('formatProxyLine', () => {
  test.each([
    { why: 'host and port', proxy: { host: 'h', port: 80, username: null, password: null }, line: 'h:80' },
    { why: 'credentials in front', proxy: { host: 'h', port: 80, username: 'u', password: 'p' }, line: 'u:p@h:80' },
    { why: 'only a password', proxy: { host: 'h', port: 80, username: null, password: 'p' }, line: ':p@h:80' },
    { why: 'only a user name', proxy: { host: 'h', port: 80, username: 'u', password: null }, line: 'u:@h:80' },
    { why: 'no port', proxy: { host: 'h', port: null }, line: 'h:' },
    { why: 'no host', proxy: { host: '', port: 80, username: 'u', password: 'p' }, line: '' },
    { why: 'host absent', proxy: { port: 80 }, line: '' },
  ])('$why', ({ proxy, line }) => {
    expect(formatProxyLine(proxy)).toBe(line);
  });

  test.each([
    { why: 'plain', proxy: { host: '1.2.3.4', port: 8080, username: '', password: '' } },
    { why: 'credentials', proxy: { host: 'h.test', port: 1, username: 'user', password: 'pass' } },
    { why: 'a password with ":" and "@"', proxy: { host: 'h.test', port: 65535, username: 'u', password: 'a:b@c' } },
    { why: 'only a user name', proxy: { host: 'h.test', port: 3128, username: 'u', password: '' } },
    { why: 'only a password', proxy: { host: 'h.test', port: 3128, username: '', password: 'p' } },
    { why: 'a bracketed IPv6 host with credentials', proxy: { host: '[2001:db8::1]', port: 1080, username: 'u', password: 'p' } },
  ])('reads back what it writes: $why', ({ proxy }) => {
    expect(parseProxyLine(formatProxyLine(proxy))).toEqual({ scheme: null, ...proxy });
  });
});

describe('maskProxyCredentials', () => {
  test.each([
    { why: 'user:pass@host:port', line: 'u1:pw1@h.test:80', masked: '•••:•••@h.test:80' },
    { why: 'behind a scheme prefix', line: 'http://u1:pw1@h.test:80', masked: 'http://•••:•••@h.test:80' },
    { why: 'socks5h in capitals', line: 'SOCKS5H://u1:pw1@h.test:80', masked: 'SOCKS5H://•••:•••@h.test:80' },
    { why: 'host:port:user:pass', line: 'h.test:80:u1:pw1', masked: 'h.test:80:•••:•••' },
    { why: 'host:port:user:pass behind a prefix', line: 'socks5://h.test:80:u1:pw1', masked: 'socks5://h.test:80:•••:•••' },
    { why: 'a password holding ":" and "@"', line: 'u1:p:w@1@h.test:80', masked: '•••:•••@h.test:80' },
    { why: 'only a password', line: ':pw1@h.test:80', masked: ':•••@h.test:80' },
    { why: 'a rotation link after ":" stays', line: 'h.test:80:u1:pw1:https://r.test/x', masked: 'h.test:80:•••:•••:https://r.test/x' },
    { why: 'a rotation link after a tab stays', line: 'u1:pw1@h.test:80\thttps://r.test/x', masked: '•••:•••@h.test:80\thttps://r.test/x' },
    { why: 'a mistyped port still hides them', line: 'h.test:8o:u1:pw1', masked: 'h.test:8o:•••:•••' },
    { why: 'a bracketed IPv6 host', line: 'u1:pw1@[::1]:1080', masked: '•••:•••@[::1]:1080' },
    { why: 'an "@" in the password of host:port:user:pass', line: 'h.example:8080:u3:S3cr@t3', masked: 'h.example:8080:•••:•••' },
    { why: 'an "@" in its user name, behind a prefix', line: 'socks5://h.example:8080:u@3:pw', masked: 'socks5://h.example:8080:•••:•••' },
    { why: 'a password holding ":" and "@" before a mistyped port', line: 'u1:p:w@h.test:8o', masked: '•••:•••@h.test:8o' },
    { why: 'user:pass@host without a port', line: 'u4:S3cret4@h.example', masked: '•••:•••@h.example' },
    { why: 'without a port, before a rotation link', line: 'u4:S3cret4@h.example:https://r.test/x', masked: '•••:•••@h.example:https://r.test/x' },
    { why: 'host:port has nothing to hide', line: 'h.test:80', masked: 'h.test:80' },
    { why: 'a login with a ":" after its "@"', line: 'ann@mail.example:eu', masked: 'ann@mail.example:eu' },
    { why: 'nor four pieces with an "@" in the host', line: 'ann@mail.example:eu:x:y', masked: 'ann@mail.example:eu:x:y' },
    { why: 'nor an "@" with nothing after it', line: 'vip:gold@', masked: 'vip:gold@' },
    { why: 'a note with spaces the parser refuses', line: 'vip: call u:p@h.example', masked: 'vip: call u:p@h.example' },
    { why: 'nor four pieces with spaces and no port', line: 'h.example:port:my user:pw', masked: 'h.example:port:my user:pw' },
    { why: 'a line the parser reads keeps its password hidden, spaces and all', line: 'u1:my pass@h.test:80', masked: '•••:•••@h.test:80' },
    { why: 'and its user name', line: 'h.example:8080:my user:pw', masked: 'h.example:8080:•••:•••' },
    { why: 'an e-mail address is no proxy line', line: 'ann@mail.test', masked: 'ann@mail.test' },
    { why: 'nor a clock time', line: '10:20:30', masked: '10:20:30' },
    { why: 'nor a word', line: 'secret', masked: 'secret' },
  ])('$why', ({ line, masked }) => {
    expect(maskProxyCredentials(line)).toBe(masked);
  });
});

describe('toProxyInput', () => {
  test('a line without prefix takes the default scheme and is named after host and port', () => {
    expect(toProxyInput(parseProxyLine('h.test:8080')!, 'http')).toEqual({
      name: 'h.test:8080',
      scheme: 'http',
      host: 'h.test',
      port: 8080,
      username: null,
      password: null,
      rotate_url: null,
      country: null,
    });
  });

  test('the line scheme, credentials, rotation link and country are carried over', () => {
    expect(toProxyInput(parseProxyLine('socks5h://u:p@h.test:1080\thttps://r.test')!, 'http', 'DE')).toEqual({
      name: 'h.test:1080',
      scheme: 'socks5',
      host: 'h.test',
      port: 1080,
      username: 'u',
      password: 'p',
      rotate_url: 'https://r.test',
      country: 'DE',
    });
  });

  test('an empty country is no country', () => {
    expect(toProxyInput(parseProxyLine('h:1')!, 'http', '').country).toBeNull();
  });
});
