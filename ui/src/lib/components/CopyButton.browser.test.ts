import '../../app.css';
import { createRawSnippet } from 'svelte';
import { afterEach, beforeEach, expect, test, vi, type MockInstance } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import CopyButton from './CopyButton.svelte';

const label = createRawSnippet(() => ({ render: () => '<span>Copy key</span>' }));
let writeText: MockInstance<(data: string) => Promise<void>>;

beforeEach(() => {
  writeText = vi.spyOn(navigator.clipboard, 'writeText').mockResolvedValue();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const button = () => page.getByRole('button', { name: 'Copy key' });
const shown = (text: string) => document.body.textContent?.includes(text) ?? false;

test('two quick copies keep "Copied!" until 1.3 s after the second', async () => {
  render(CopyButton, { text: 'secret', children: label });
  await button().click();
  await expect.poll(() => shown('Copied!')).toBe(true);
  expect(writeText).toHaveBeenCalledWith('secret');

  await vi.advanceTimersByTimeAsync(1000);
  await button().click();
  await vi.advanceTimersByTimeAsync(1200);
  expect(shown('Copied!')).toBe(true);

  await vi.advanceTimersByTimeAsync(150);
  await expect.poll(() => shown('Copied!')).toBe(false);
});

test.each([
  { text: '', refuse: false, why: 'an empty text is not copied' },
  { text: 'secret', refuse: true, why: 'a refused clipboard shows nothing' },
])('$why', async ({ text, refuse }) => {
  if (refuse) writeText.mockRejectedValue(new Error('denied'));
  render(CopyButton, { text, children: label });
  await button().click();
  await vi.advanceTimersByTimeAsync(200);
  await expect.poll(() => shown('Click to copy')).toBe(true);
  expect(shown('Copied!')).toBe(false);
  expect(writeText).toHaveBeenCalledTimes(text ? 1 : 0);
});
