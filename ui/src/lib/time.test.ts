import { afterEach, describe, expect, test, vi } from 'vitest';
import { formatDateTime, relativeAge } from './time.svelte';

const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;
const now = Date.UTC(2026, 2, 30, 12, 0, 0);

describe('relativeAge', () => {
  test.each([
    ['just now', 0, 'now'],
    ['59 seconds', 59 * S, 'now'],
    ['a time in the future', -5 * M, 'now'],
    ['60 seconds', 60 * S, '1m'],
    ['59 minutes 59 seconds rounds down', 59 * M + 59 * S, '59m'],
    ['60 minutes', 60 * M, '1h'],
    ['23 hours 59 minutes', 23 * H + 59 * M, '23h'],
    ['24 hours', 24 * H, '1d'],
    ['6 days 23 hours', 6 * D + 23 * H, '6d'],
    ['7 days', 7 * D, '1w'],
    ['27 days', 27 * D, '3w'],
  ])('%s', (_why, age, label) => {
    expect(relativeAge(now - age, now)).toBe(label);
  });

  test('from 28 days on, the short date of the time itself', () => {
    const time = now - 28 * D;
    const label = relativeAge(time, now);
    expect(label).not.toMatch(/^(now|\d+[mhdw])$/);
    expect(label).toContain(String(new Date(time).getDate()));
    expect(label).not.toContain(String(new Date(time).getFullYear()));
  });
});

test('formatDateTime gives the date and the time', () => {
  const text = formatDateTime(now);
  expect(text).toContain(String(new Date(now).getFullYear()));
  expect(text).toContain(String(new Date(now).getMinutes()).padStart(2, '0'));
});

describe('clock', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.resetModules();
  });

  test('refreshes every 30 seconds', async () => {
    vi.useFakeTimers({ now });
    vi.resetModules();
    const { clock } = await import('./time.svelte');
    expect(clock.now).toBe(now);
    vi.advanceTimersByTime(29_999);
    expect(clock.now).toBe(now);
    vi.advanceTimersByTime(1);
    expect(clock.now).toBe(now + 30_000);
  });
});
