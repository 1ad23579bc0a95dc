import { describe, expect, test } from 'vitest';
import { PROFILE_SORT } from '$lib/screens/profiles/table/tableOptions';
import { clickSort, compareNatural } from './sorting';

describe('header clicks', () => {
  const asc = (id: string) => ({ id, desc: false });
  const desc = (id: string) => ({ id, desc: true });
  test.each([
    { from: [], id: 'name', shift: false, to: [asc('name')], why: 'text columns start ascending' },
    { from: [], id: 'mcp', shift: false, to: [desc('mcp')], why: 'the MCP column starts descending' },
    { from: [asc('name')], id: 'name', shift: false, to: [desc('name')], why: 'then the opposite direction' },
    { from: [desc('name')], id: 'name', shift: false, to: [], why: 'then unsorted' },
    { from: [desc('mcp')], id: 'mcp', shift: false, to: [asc('mcp')], why: 'the MCP cycle runs the other way round' },
    { from: [asc('name')], id: 'notes', shift: false, to: [asc('notes')], why: 'another column replaces the keys' },
    { from: [asc('name'), asc('notes')], id: 'name', shift: false, to: [desc('name')], why: 'an earlier key becomes the only one' },
    { from: [asc('name'), asc('notes')], id: 'notes', shift: false, to: [asc('name'), desc('notes')], why: 'the last key moves on in place' },
    { from: [asc('name')], id: 'notes', shift: true, to: [asc('name'), asc('notes')], why: 'Shift appends a new key' },
    { from: [asc('name'), desc('notes')], id: 'name', shift: true, to: [desc('name'), desc('notes')], why: 'Shift moves a key on in place' },
    { from: [desc('name'), asc('notes')], id: 'name', shift: true, to: [asc('notes')], why: 'Shift removes a key after its opposite' },
    { from: [asc('name')], id: 'state', shift: false, to: [asc('name')], why: 'the state column does not sort' },
  ])('$why', ({ from, id, shift, to }) => {
    expect(clickSort(PROFILE_SORT, from, id, shift)).toEqual(to);
  });

  test.each([
    ['p2', 'p10', -1, 'digit runs compare by value'],
    ['P2', 'p2', 0, 'case does not count'],
    ['a007', 'a7', 0, 'leading zeros do not count'],
    ['a99999999999999999998', 'a99999999999999999999', -1, 'long runs keep every digit'],
    ['', 'a', -1, 'empty text comes first'],
    ['b1', 'a2', 1, 'text before the digits decides first'],
  ])('%s against %s: %s', (a, b, sign, _why) => {
    expect(Math.sign(compareNatural(a, b))).toBe(sign);
  });
});
