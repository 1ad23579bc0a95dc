import { describe, expect, test } from 'vitest';
import { localFailure, parseCheckResult, resultPlace, toastPlace, toCheckInput, withoutSecrets } from './proxyCheck';

const ok = { ...localFailure('x'), ok: true, message: null };

describe('toCheckInput', () => {
  test('carries the library id so the core stores the result on that proxy', () => {
    const proxy = { id: 7, scheme: 'socks5', host: 'h', port: 1080, username: 'u', password: 'p', name: 'n' };
    expect(toCheckInput(proxy)).toEqual({ proxy_id: 7, scheme: 'socks5', host: 'h', port: 1080, username: 'u', password: 'p' });
    expect(toCheckInput({ ...proxy, id: undefined }).proxy_id).toBeNull();
  });
});

describe('parseCheckResult', () => {
  test.each([
    { text: null, why: 'missing' },
    { text: '', why: 'empty' },
    { text: '{not json', why: 'not JSON' },
    { text: '[1,2]', why: 'JSON but not a result' },
    { text: '{"message":"x"}', why: 'no ok flag' },
  ])('$why reads as none', ({ text }) => {
    expect(parseCheckResult(text)).toBeNull();
  });

  test('a stored result reads back whole', () => {
    const stored = { ...ok, ip: '1.2.3.4', country_code: 'DE' };
    expect(parseCheckResult(JSON.stringify(stored))).toEqual(stored);
  });
});

describe('places', () => {
  test.each([
    { r: { country: 'Germany', city: 'Berlin', country_code: 'DE' }, cell: 'Germany, Berlin', toast: 'Berlin, Germany' },
    { r: { country: null, city: 'Berlin', country_code: 'DE' }, cell: 'Berlin', toast: 'Berlin' },
    { r: { country: null, city: null, country_code: 'DE' }, cell: 'DE', toast: 'DE' },
    { r: { country: null, city: null, country_code: null }, cell: null, toast: 'ok' },
  ])('$cell / $toast', ({ r, cell, toast }) => {
    expect(resultPlace({ ...ok, ...r })).toBe(cell);
    expect(toastPlace({ ...ok, ...r })).toBe(toast);
  });
});

describe('withoutSecrets', () => {
  test.each([
    { text: 'socks5://u:S3cr3t!@h:1 refused', secrets: ['S3cr3t!'], want: 'socks5://u:•••@h:1 refused', why: 'plain' },
    { text: 'http://u:S3cr3t%21@h', secrets: ['S3cr3t!'], want: 'http://u:•••@h', why: 'URL-encoded' },
    { text: 'timed out', secrets: [null, ''], want: 'timed out', why: 'no password' },
    { text: 'proxy http://u:x@h:8080 failed', secrets: ['x'], want: 'proxy http://u:•••@h:8080 failed', why: 'a short password only where it stands' },
    { text: 'user x@mail.example unknown', secrets: ['x'], want: 'user x@mail.example unknown', why: 'an e-mail address is no credential' },
    { text: 'proxy refused: proxy error', secrets: ['proxy'], want: 'proxy refused: proxy error', why: 'a password that is a word of the message' },
    { text: 'via proxy://proxy:proxy@h:1', secrets: ['proxy'], want: 'via proxy://proxy:•••@h:1', why: 'the same word as scheme, user and password' },
    { text: 'h:1:u:pw and h:1:u:pw.', secrets: ['pw'], want: 'h:1:u:••• and h:1:u:•••.', why: 'host:port:user:password, repeated' },
    { text: 'u:pw@h:1, then http://u:pw@h:1/', secrets: ['pw'], want: 'u:•••@h:1, then http://u:•••@h:1/', why: 'user information with and without a scheme' },
    { text: 'h:1:u:pwd', secrets: ['pw'], want: 'h:1:u:pwd', why: 'a longer field is another password' },
    { text: 'bad answer: http://h:1/ u:p@ss:w0rd@h:1', secrets: ['p@ss:w0rd'], want: 'bad answer: http://h:1/ u:•••@h:1', why: 'a password holding @ and :' },
    {
      text: 'http://u:' + 'L'.repeat(64) + '@h:1 ' + 'L'.repeat(64),
      secrets: ['L'.repeat(64)],
      want: 'http://u:•••@h:1 •••',
      why: 'a long password, inside a credential and outside one',
    },
    {
      text: 'auth failed for bob:pa$$w0rd!22 (pa%24%24w0rd!22)',
      secrets: [{ username: 'bob', password: 'pa$$w0rd!22' }],
      want: 'auth failed for bob:••• (•••)',
      why: 'user and password as a pair, and percent-encoded outside a URL',
    },
    { text: 'rejected pa%24%24w0rd%2122', secrets: ['pa$$w0rd!22'], want: 'rejected •••', why: 'the strict encoding, which also encodes !' },
    { text: 'wrong password pa$$w0rd!22.', secrets: ['pa$$w0rd!22'], want: 'wrong password •••.', why: 'a long password alone' },
    { text: 'key 123456 refused', secrets: ['123456'], want: 'key ••• refused', why: 'six characters are masked wherever they stand' },
    { text: 'proxy refused bob:x', secrets: [{ username: 'bob', password: 'x' }], want: 'proxy refused bob:•••', why: 'a short password after its user, and nowhere else' },
    { text: 'tried a!b as a%21b', secrets: ['a!b'], want: 'tried a!b as •••', why: 'an encoded form of a short password' },
  ])('$why', ({ text, secrets, want }) => {
    expect(withoutSecrets(text, secrets)).toBe(want);
  });
});
