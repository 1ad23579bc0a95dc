import '../../../app.css';
import { describe, expect, onTestFinished, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import ConfirmDialog from '../ConfirmDialog.svelte';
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

describe('the overlay of dialogs and alert dialogs', () => {
  // Black at the given opacity, in whichever form the engine gives a computed colour.
  const blackAt = (css: string) => {
    const n = css.match(/[\d.]+/g) ?? [];
    return n.length === 4 && n.slice(0, 3).every((c) => Number(c) === 0) ? String(Number(n[3])) : undefined;
  };
  const look = (slot: string) => {
    const style = getComputedStyle(document.querySelector(`[data-slot="${slot}"]`)!);
    return { black: blackAt(style.backgroundColor), blur: style.backdropFilter };
  };
  test.each([
    { kind: 'dialog', component: DialogFixture, slot: 'dialog-overlay' },
    { kind: 'alert dialog', component: ConfirmDialog, slot: 'alert-dialog-overlay' },
  ])('$kind: black at a tenth with its blur, at a half without a GPU', async ({ component, slot }) => {
    const root = document.documentElement;
    onTestFinished(() => root.removeAttribute('data-drawing'));
    render(component as never, { open: true, title: 'Delete profile', body: 'Gone.', onConfirm: () => {} } as never);
    await expect.poll(() => document.querySelector(`[data-slot="${slot}"]`)).not.toBeNull();
    expect(look(slot)).toEqual({ black: '0.1', blur: 'blur(4px)' });
    root.setAttribute('data-drawing', 'software');
    expect(look(slot)).toEqual({ black: '0.5', blur: 'none' });
  });
});
