import '../../app.css';
import { expect, test, vi } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import ConfirmPending from './testing/ConfirmPending.fixture.svelte';

const state = () => page.getByTestId('state');

test('while pending it shows the pending label and cannot be confirmed again or closed', async () => {
  const onConfirm = vi.fn();
  render(ConfirmPending, { onConfirm });
  const dialog = page.getByRole('alertdialog');
  await expect.element(dialog.getByText('<b>Gone</b> for good.')).toBeVisible();

  await dialog.getByRole('button', { name: 'Delete' }).click();
  const action = dialog.getByRole('button', { name: 'Deleting…' });
  await expect.element(action).toBeDisabled();
  expect(action.element().querySelector('svg.animate-spin')).not.toBeNull();
  await expect.element(dialog.getByRole('button', { name: 'Cancel' })).toBeDisabled();

  await userEvent.keyboard('{Escape}');
  await action.click({ force: true });
  await expect.element(state()).toHaveTextContent('open');
  await expect.element(dialog).toBeVisible();
  expect(onConfirm).toHaveBeenCalledOnce();
});

test('confirming leaves the dialog to its caller; Cancel closes it', async () => {
  const onConfirm = vi.fn();
  render(ConfirmPending, { onConfirm, startPending: false });
  const dialog = page.getByRole('alertdialog');
  await dialog.getByRole('button', { name: 'Delete' }).click();
  expect(onConfirm).toHaveBeenCalledOnce();
  await expect.element(state()).toHaveTextContent('open');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect.element(state()).toHaveTextContent('closed');
});
