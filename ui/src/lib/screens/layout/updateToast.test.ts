import { describe, expect, test } from 'vitest';
import { notesLead } from './updateToast';

describe('the notes the update toast shows', () => {
  test.each([
    { why: 'short notes stay whole', body: 'Faster start\nFewer crashes', lead: 'Faster start\nFewer crashes' },
    { why: 'three lines are still whole', body: 'a\nb\nc', lead: 'a\nb\nc' },
    { why: 'a line end after the last line cuts nothing', body: 'a\nb\n', lead: 'a\nb' },
    { why: 'a fourth line is cut', body: 'a\nb\nc\nd', lead: 'a\nb\nc…' },
    { why: 'one long line is cut too', body: 'x'.repeat(500), lead: `${'x'.repeat(200)}…` },
  ])('$why', ({ body, lead }) => {
    expect(notesLead(body)).toBe(lead);
  });
});
