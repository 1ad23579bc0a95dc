import { expect, test } from 'vitest';
import { NEUTRAL_COLOR, swatch } from './colors';

test.each([
  { why: 'six hex digits', color: '#1a2B3c', drawn: '#1a2B3c' },
  { why: 'three digits are not the stored form', color: '#abc', drawn: NEUTRAL_COLOR },
  { why: 'eight digits carry alpha', color: '#11223344', drawn: NEUTRAL_COLOR },
  { why: 'a named colour', color: 'red', drawn: NEUTRAL_COLOR },
  { why: 'a declaration smuggled after a colour', color: '#112233;background:url(x)', drawn: NEUTRAL_COLOR },
  { why: 'a trailing line break', color: '#112233\n', drawn: NEUTRAL_COLOR },
  { why: 'empty', color: '', drawn: NEUTRAL_COLOR },
  { why: 'missing', color: null, drawn: NEUTRAL_COLOR },
])('$why', ({ color, drawn }) => {
  expect(swatch(color)).toBe(drawn);
});
