// The ways a user tries to close an open dialog, for tests that check a dialog stays.

import { expect } from 'vitest';
import { page, userEvent } from 'vitest/browser';

const CLOSE_ATTEMPTS: { how: string; attempt: () => Promise<void> }[] = [
  { how: 'Escape', attempt: () => userEvent.keyboard('{Escape}') },
  { how: 'the close button', attempt: () => page.getByRole('dialog').getByRole('button', { name: 'Close', exact: true }).click() },
  // A corner of the window lies outside every dialog.
  { how: 'a click outside', attempt: () => userEvent.click(document.body, { position: { x: 2, y: 2 } }) },
];

// Tries each way in turn; after each, the fixture's state line still reads "open".
export async function expectEveryCloseAttemptRefused(): Promise<void> {
  for (const { how, attempt } of CLOSE_ATTEMPTS) {
    await attempt();
    await new Promise((r) => setTimeout(r, 50));
    expect(document.querySelector('[data-testid="state"]')?.textContent, how).toBe('open');
  }
}
