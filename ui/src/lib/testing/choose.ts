import { expect } from 'vitest';
import { page, type Locator } from 'vitest/browser';

// Opens the list `trigger` shows, picks `option` in it, and waits until no option is shown: on a busy
// machine the list is still closing when the next one opens, with options of the same names.
export async function choose(trigger: Locator, option: string | RegExp): Promise<void> {
  await trigger.click();
  await page.getByRole('option', { name: option }).click();
  await expect.poll(() => [...document.querySelectorAll('[role="option"]')].some((o) => o.getClientRects().length > 0)).toBe(false);
}
