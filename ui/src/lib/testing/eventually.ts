import { vi } from 'vitest';
import { WAIT_MS } from './waits';

// Waits for a condition as long as an awaited element is waited for.
export const eventually = <T>(condition: () => T | Promise<T>): Promise<T> =>
  vi.waitFor(condition, { timeout: WAIT_MS, interval: 20 });
