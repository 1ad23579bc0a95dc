import { expect, test } from 'vitest';
import { proxy } from '$lib/testing/records';
import { withImported } from './importRun';

const ids = (list: { id: number }[]) => list.map((p) => p.id);

test.each([
  { library: [3, 1], answered: [], after: [3, 1], why: 'nothing answered: the library as it was' },
  { library: [3, 1], answered: [1, 3, 1], after: [3, 1], why: 'only reused proxies: the order stays' },
  { library: [3, 1], answered: [4, 5, 4], after: [5, 4, 3, 1], why: 'new proxies on top, the last created first, once each' },
  { library: [2], answered: [7, 2, 6], after: [7, 6, 2], why: 'two batches of new ones: the later batch first' },
])('$why', ({ library, answered, after }) => {
  expect(ids(withImported(library.map((id) => proxy(id)), answered.map((id) => proxy(id))))).toEqual(after);
});

test("a reused proxy takes the core's answer for its fields", () => {
  const [only] = withImported([proxy(1, { country: null })], [proxy(1, { country: 'DE' })]);
  expect(only.country).toBe('DE');
});
