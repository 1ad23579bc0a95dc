import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import {
  localFailure,
  parseCheckResult,
  resultPlace,
  toastPlace,
  toCheckInput,
  withoutSecrets,
  type Secret,
} from './proxyCheck';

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

// The core's tests read the same table: the two rules agree case for case.
const maskingCases: { text: string; secrets: Secret[]; cut: boolean; want: string; why: string }[] = JSON.parse(
  readFileSync(new URL('../../../tests/base/masking_cases.json', import.meta.url), 'utf8'),
);

describe('withoutSecrets', () => {
  test.each(maskingCases)('$why', ({ text, secrets, cut, want }) => {
    expect(withoutSecrets(text, secrets, { cut })).toBe(want);
  });
});
