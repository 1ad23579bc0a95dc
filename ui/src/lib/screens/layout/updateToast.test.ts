import { describe, expect, test } from 'vitest';
import { notesLead, updateTitle } from './updateToast';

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

describe('the update toast\'s title', () => {
  test.each([
    { why: 'a release stays whole', version: '0.3.1', title: 'Update available — v0.3.1' },
    { why: 'a pre-release with a build part stays whole', version: '1.2.3-rc.1+build.5', title: 'Update available — v1.2.3-rc.1+build.5' },
    {
      why: 'a pre-release of 200,000 characters is cut to one short line',
      version: `0.3.1-${'a'.repeat(200_000)}`,
      title: `Update available — v0.3.1-${'a'.repeat(34)}…`,
    },
    { why: 'a version over lines keeps its first', version: '0.3.1\nsecond line', title: 'Update available — v0.3.1…' },
    { why: 'no version', version: undefined, title: 'Update available — v' },
  ])('$why', ({ version, title }) => {
    expect(updateTitle(version)).toBe(title);
  });
});
