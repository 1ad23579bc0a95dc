import { describe, expect, test } from 'vitest';
import { mergeClasses } from './utils';

describe('mergeClasses', () => {
  test.each([
    { why: "a caller's height replaces the part's", args: ['inline-flex h-8 px-2.5', 'h-12'], out: 'inline-flex px-2.5 h-12' },
    { why: 'a side padding replaces the padding on that side only', args: ['px-2.5 py-1', 'pl-4'], out: 'px-2.5 py-1 pl-4' },
    { why: 'a whole padding replaces the earlier side paddings', args: ['px-2.5 py-1', 'p-0'], out: 'p-0' },
    { why: 'background colour with opacity is the same kind as a plain one', args: ['bg-primary text-primary-foreground', 'bg-destructive/20'], out: 'text-primary-foreground bg-destructive/20' },
    { why: 'text colour and text size are different kinds', args: ['text-sm text-foreground', 'text-destructive'], out: 'text-sm text-destructive' },
    { why: 'the same variant prefix conflicts, another prefix does not', args: ['hover:bg-muted focus:bg-accent', 'hover:bg-accent'], out: 'focus:bg-accent hover:bg-accent' },
    { why: 'object keys count only with true values', args: [{ 'h-8': true, hidden: false, 'w-4': 1 }], out: 'h-8 w-4' },
    { why: 'nested arrays are flattened in order', args: [['h-8', ['px-2', ['h-10']]]], out: 'px-2 h-10' },
    { why: 'falsy values are dropped', args: ['h-8', undefined, null, false, 0, '', 'w-2'], out: 'h-8 w-2' },
    { why: 'nothing in, empty text out', args: [], out: '' },
  ])('$why', ({ args, out }) => {
    expect(mergeClasses(...args)).toBe(out);
  });
});
