import '../../../app.css';
import { expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import SelectFixture from './testing/Select.fixture.svelte';

test("a select's long list hides its scroll bar and scrolls by its scroll button", async () => {
  render(SelectFixture);
  const content = document.querySelector<HTMLElement>('[data-slot="select-content"]')!;
  // The list is bounded once the floating layer has measured the room below the trigger.
  await expect.poll(() => getComputedStyle(content).maxHeight).not.toBe('none');
  const viewport = content.querySelector<HTMLElement>('[data-slot="select-viewport"]')!;
  expect(viewport.scrollHeight).toBeGreaterThan(viewport.clientHeight);
  expect(getComputedStyle(viewport).scrollbarWidth).toBe('none');

  const down = content.querySelector<HTMLElement>('[data-slot="select-scroll-down-button"]')!;
  await expect.element(down).toBeVisible();
  await userEvent.hover(down);
  await expect.poll(() => viewport.scrollTop).toBeGreaterThan(0);
});
