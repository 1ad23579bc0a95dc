import { describe, expect, test } from 'vitest';
import { copiesOf, deleteTexts } from './dialogs';

describe('copies', () => {
  test.each([
    { typed: 2.5, copies: 3, why: 'rounded to the nearest' },
    { typed: 0, copies: 1, why: 'zero counts as one' },
    { typed: '', copies: 1, why: 'empty counts as one' },
    { typed: null, copies: 1, why: 'a cleared number field' },
    { typed: 'abc', copies: 1, why: 'unreadable' },
    { typed: 80, copies: 50, why: 'at most 50' },
    { typed: -3, copies: 1, why: 'negative' },
    { typed: ' 7 ', copies: 7, why: 'text with spaces' },
  ])('$typed → $copies ($why)', ({ typed, copies }) => expect(copiesOf(typed)).toBe(copies));
});

test('delete texts for one and for several', () => {
  expect(deleteTexts([{ name: 'a' }]).title).toBe('Delete profile');
  expect(deleteTexts([{ name: 'a' }]).body).toContain('“a”');
  expect(deleteTexts([{ name: 'a' }, { name: 'b' }, { name: 'c' }])).toEqual({
    title: 'Delete profiles',
    body: 'This permanently deletes 3 profiles and all of their browser data. This action cannot be undone.',
  });
});
