// The ways a user tries to close an open dialog, for tests that check a dialog stays.

import { page, userEvent } from 'vitest/browser';

export const CLOSE_ATTEMPTS: { how: string; attempt: () => Promise<void> }[] = [
  { how: 'Escape', attempt: () => userEvent.keyboard('{Escape}') },
  { how: 'the close button', attempt: () => page.getByRole('dialog').getByRole('button', { name: 'Close', exact: true }).click() },
  // A corner of the window lies outside every dialog.
  { how: 'a click outside', attempt: () => userEvent.click(document.body, { position: { x: 2, y: 2 } }) },
];
