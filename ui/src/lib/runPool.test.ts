import { describe, expect, test } from 'vitest';
import { runPool } from './runPool';

// A worker whose items finish when the test says, recording the most in flight.
function gated() {
  const gates = new Map<number, () => void>();
  const started: number[] = [];
  let inFlight = 0;
  let most = 0;
  const worker = (item: number) =>
    new Promise<void>((resolve) => {
      started.push(item);
      most = Math.max(most, ++inFlight);
      gates.set(item, () => {
        inFlight--;
        resolve();
      });
    });
  return { gates, started, worker, most: () => most };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('runPool', () => {
  test('keeps at most the limit in flight and starts items in list order', async () => {
    const g = gated();
    const done = runPool([1, 2, 3, 4, 5, 6, 7], 3, g.worker);
    await tick();
    expect(g.started).toEqual([1, 2, 3]);
    g.gates.get(2)!(); // finishing out of order frees one lane for the next item
    await tick();
    expect(g.started).toEqual([1, 2, 3, 4]);
    for (const item of [1, 3, 4, 5, 6, 7]) {
      await tick();
      g.gates.get(item)!();
    }
    await done;
    expect(g.started).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(g.most()).toBe(3);
  });

  test.each([
    { items: [], limit: 3, why: 'an empty list ends at once' },
    { items: [1, 2], limit: 8, why: 'fewer items than lanes' },
  ])('$why', async ({ items, limit }) => {
    const seen: number[] = [];
    await runPool(items, limit, async (i) => void seen.push(i));
    expect(seen).toEqual(items);
  });

  test('a failing item does not stop the others; the first failure is thrown at the end', async () => {
    const seen: number[] = [];
    const run = runPool([1, 2, 3, 4], 2, async (i) => {
      seen.push(i);
      if (i % 2 === 0) throw new Error(`boom ${i}`);
    });
    await expect(run).rejects.toThrow('boom 2');
    expect(seen).toEqual([1, 2, 3, 4]);
  });
});
