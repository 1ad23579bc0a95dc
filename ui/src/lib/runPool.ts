// Runs `worker` over `items` with at most `limit` in flight. Items start in
// list order and may finish in any order; a failing item does not stop the
// others, and the first failure is thrown once every item has been tried.
export async function runPool<T>(
  items: readonly T[],
  limit: number,
  worker: (item: T, index: number) => Promise<unknown>,
): Promise<void> {
  let next = 0;
  let failed = false;
  let firstError: unknown;
  const lane = async () => {
    while (next < items.length) {
      const index = next++;
      try {
        await worker(items[index], index);
      } catch (e) {
        if (!failed) {
          failed = true;
          firstError = e;
        }
      }
    }
  };
  const lanes = Math.max(0, Math.min(Math.floor(limit), items.length));
  await Promise.all(Array.from({ length: lanes }, lane));
  if (failed) throw firstError;
}

// How many items each kind of bulk work keeps in flight.
export const POOL_LIMITS = { start: 4, stop: 8, check: 3 } as const;
