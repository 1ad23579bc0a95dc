import '../../../app.css';
import { describe, expect, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import DialogFixture from './testing/Dialog.fixture.svelte';

describe('Dialog', () => {
  test('the content part has an × close button with the hidden text "Close" that closes it', async () => {
    render(DialogFixture);
    const dialog = page.getByRole('dialog', { name: 'Edit profile' });
    await expect.element(dialog).toBeVisible();
    const close = dialog.getByRole('button', { name: 'Close' });
    await expect.element(close).toHaveClass('size-7');
    expect(close.element().querySelector('svg')).not.toBeNull();
    const text = close.getByText('Close').element();
    expect(getComputedStyle(text).position).toBe('absolute');
    expect(text.getBoundingClientRect().width).toBeLessThanOrEqual(1);

    await close.click();
    await expect.element(dialog).not.toBeInTheDocument();
  });

  test('a footer without arguments has no close button', async () => {
    render(DialogFixture, { footer: 'plain' });
    const dialog = page.getByRole('dialog', { name: 'Edit profile' });
    await expect.element(dialog.getByText('Name and notes.')).toBeVisible();
    expect(dialog.getByRole('button').elements()).toHaveLength(0);
  });

  test('a footer with showCloseButton has an outline "Close" button that closes the dialog', async () => {
    render(DialogFixture, { footer: 'close' });
    const dialog = page.getByRole('dialog', { name: 'Edit profile' });
    const close = dialog.getByRole('button', { name: 'Close' });
    await expect.element(close).toHaveTextContent('Close');
    await expect.element(close).toHaveClass('border-input');
    await close.click();
    await expect.element(dialog).not.toBeInTheDocument();
  });
});
