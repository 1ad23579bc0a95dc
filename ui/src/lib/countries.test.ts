import { describe, expect, test } from 'vitest';
import { COUNTRIES, COUNTRY_NAMES, countryFlag, countryName, filterCountries, normalizeCountry } from './countries';

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

describe('the country table', () => {
  test('249 entries, each a distinct upper-case two-letter code with a name', () => {
    expect(COUNTRIES).toHaveLength(249);
    expect(new Set(COUNTRIES.map((c) => c.code)).size).toBe(249);
    for (const c of COUNTRIES) {
      expect(c.code).toMatch(/^[A-Z]{2}$/);
      expect(c.name.trim()).toBe(c.name);
      expect(c.name).not.toBe('');
    }
    expect(COUNTRY_NAMES.size).toBe(249);
  });

  test('listed by name with accents folded', () => {
    const names = COUNTRIES.map((c) => fold(c.name));
    expect(names).toEqual([...names].sort());
    const after = (a: string, b: string) => COUNTRIES.findIndex((c) => c.name === a) + 1 === COUNTRIES.findIndex((c) => c.name === b);
    expect(after('Afghanistan', 'Åland Islands')).toBe(true);
    expect(after('Costa Rica', "Côte d'Ivoire")).toBe(true);
    expect(after('Qatar', 'Réunion')).toBe(true);
    expect(after('Tunisia', 'Türkiye')).toBe(true);
  });
});

describe('normalizeCountry', () => {
  test.each([
    { why: 'trimmed and upper-cased', text: ' de ', code: 'DE' },
    { why: 'a code outside the table still normalises', text: 'xk', code: 'XK' },
    { why: 'empty', text: '', code: null },
    { why: 'null', text: null, code: null },
    { why: 'one letter', text: 'D', code: null },
    { why: 'three letters', text: 'DEU', code: null },
    { why: 'a digit', text: 'D1', code: null },
    { why: 'a letter outside A-Z', text: 'DÉ', code: null },
  ])('$why', ({ text, code }) => {
    expect(normalizeCountry(text)).toBe(code);
  });
});

describe('names and flags', () => {
  test.each([
    { text: 'gb', name: 'United Kingdom', flag: '\u{1F1EC}\u{1F1E7}' },
    { text: ' DE', name: 'Germany', flag: '\u{1F1E9}\u{1F1EA}' },
    { text: 'XK', name: null, flag: '\u{1F1FD}\u{1F1F0}' },
    { text: 'D1', name: null, flag: '' },
    { text: null, name: null, flag: '' },
  ])('$text', ({ text, name, flag }) => {
    expect(countryName(text)).toBe(name);
    expect(countryFlag(text)).toBe(flag);
  });
});

describe('filterCountries', () => {
  test.each([
    { why: 'empty lists everything', query: '  ', codes: COUNTRIES.map((c) => c.code) },
    { why: 'no match', query: 'zz', codes: [] },
    { why: 'a code, any case, trimmed', query: ' Gb ', codes: ['GB'] },
    { why: 'accents folded in the names', query: 'cote', codes: ['CI'] },
    { why: 'accents folded in the query too', query: 'Réunion', codes: ['RE'] },
  ])('$why', ({ query, codes }) => {
    expect(filterCountries(query).map((c) => c.code)).toEqual(codes);
  });

  test('"us" finds names and the code, in table order', () => {
    const codes = filterCountries('us').map((c) => c.code);
    expect(codes).toEqual(expect.arrayContaining(['AU', 'BY', 'RU', 'US', 'CY', 'MU']));
    expect(codes).toEqual(COUNTRIES.filter((c) => codes.includes(c.code)).map((c) => c.code));
    expect(codes.every((code) => code === 'US' || fold(COUNTRY_NAMES.get(code)!).includes('us'))).toBe(true);
  });
});
