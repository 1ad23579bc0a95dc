import { describe, expect, test } from 'vitest';
import {
  buildTimezoneList,
  FALLBACK_TIMEZONES,
  LANGUAGE_TAGS,
  languageList,
  offsetMinutes,
  timezoneList,
  timezoneOffset,
} from './pickerLists';
import { utcOffset } from './table/rows';

const collator = new Intl.Collator();

describe('the timezone list', () => {
  test('every offered zone resolves, and the list runs by offset, then by name', () => {
    expect(timezoneList().length).toBeGreaterThan(0);
    for (const z of timezoneList()) {
      expect(() => new Intl.DateTimeFormat('en-US', { timeZone: z.id })).not.toThrow();
      expect(z.offset).toMatch(/^[+-]\d{2}:\d{2}$/);
    }
    for (let i = 1; i < timezoneList().length; i++) {
      const [a, b] = [timezoneList()[i - 1], timezoneList()[i]];
      const order = offsetMinutes(a.offset) - offsetMinutes(b.offset) || collator.compare(a.id, b.id);
      expect(order, `${a.id} before ${b.id}`).toBeLessThan(0);
    }
  });

  test('the fallback zones sort from Los Angeles to Sydney', () => {
    const list = buildTimezoneList(FALLBACK_TIMEZONES, new Date('2026-01-15T12:00:00Z'));
    expect(list).toHaveLength(15);
    expect(list[0].id).toBe('America/Los_Angeles');
    expect(list.at(-1)!.id).toBe('Australia/Sydney');
  });

  test.each([
    { zone: 'UTC', offset: '+00:00' },
    { zone: 'Asia/Kolkata', offset: '+05:30' },
    { zone: 'America/Sao_Paulo', offset: '-03:00' },
    { zone: 'Not/AZone', offset: '+00:00' },
  ])('$zone is $offset', ({ zone, offset }) => {
    expect(utcOffset(zone, new Date('2026-01-15T12:00:00Z'))).toBe(offset);
    expect(timezoneOffset(zone)).toBe(offset);
  });
});

test('the language list holds every tag once, named, in collation order', () => {
  expect(new Set(languageList().map((l) => l.tag))).toEqual(new Set(LANGUAGE_TAGS));
  expect(languageList()).toHaveLength(86);
  expect(languageList().find((l) => l.tag === 'de-AT')!.name).toBe('German (Austria)');
  const names = languageList().map((l) => l.name);
  expect(names).toEqual([...names].sort(collator.compare));
});
