import { describe, expect, test } from 'vitest';
import { buildProfileInput, cookieImportText, openingForm, randomSeed, type ProfileForm } from './profileForm';

const form = (extra: Partial<ProfileForm> = {}): ProfileForm => ({ ...openingForm(null, []), name: 'a', ...extra });
const input = (extra: Partial<ProfileForm>) => {
  const built = buildProfileInput(form(extra));
  if (typeof built === 'string') throw new Error(built);
  return built;
};

test('a new form: automatic zone and language, real WebRTC, 1280 × 800, a seed in range', () => {
  const f = openingForm(null, []);
  expect(f).toMatchObject({ timezone: 'auto', locale: 'auto', realWebrtc: true, windowW: 1280, windowH: 800 });
  for (let i = 0; i < 200; i++) expect(randomSeed()).toSatisfy((s: number) => Number.isInteger(s) && s >= 10000 && s <= 99999);
});

describe('reading the form', () => {
  test.each([
    { why: 'negative', value: -5, size: 200 },
    { why: 'zero is the default', value: 0, size: 1280 },
    { why: 'empty is the default', value: null, size: 1280 },
    { why: 'fraction rounded', value: 1280.6, size: 1281 },
    { why: 'too large', value: 20000, size: 10000 },
  ])('window width $value → $size ($why)', ({ value, size }) => {
    expect(input({ windowW: value }).window_w).toBe(size);
  });

  test.each([
    { seed: 5, sent: 10000 },
    { seed: 123456, sent: 99999 },
    { seed: 54321.4, sent: 54321 },
    { seed: null, sent: null },
  ])('seed $seed is sent as $sent', ({ seed, sent }) => {
    expect(input({ seed }).fingerprint_seed).toBe(sent);
  });

  test('automatic choices and blanks become nulls; texts are trimmed', () => {
    expect(input({ name: ' x ', userAgent: '  ', platform: '', notes: ' n ', timezone: 'Asia/Tokyo', realWebrtc: false })).toMatchObject({
      name: 'x', timezone: 'Asia/Tokyo', locale: null, user_agent: null, account_platform: null, notes: 'n', webrtc_mode: 'disabled',
    }); // prettier-ignore
    expect(buildProfileInput(form({ name: '   ' }))).toBe('Name is required.');
  });
});

test.each([
  { cookies: 3, origins: 1, text: 'Imported 3 cookies + 1 localStorage origin' },
  { cookies: 0, origins: 2, text: 'Imported 2 localStorage origins' },
])('import toast $text', ({ cookies, origins, text }) => {
  expect(cookieImportText(cookies, origins)).toBe(text);
});
