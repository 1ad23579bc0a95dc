import '../../../app.css';
import { describe, expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { Button } from './button/index.js';
import LinkTabOrder from './testing/LinkTabOrder.fixture.svelte';

describe('Button', () => {
  test("a caller's height replaces the default size's height", async () => {
    render(Button, { class: 'h-12', 'aria-label': 'Tall' });
    const button = page.getByRole('button', { name: 'Tall' });
    await expect.element(button).toHaveAttribute('data-slot', 'button');
    const classes = button.element().classList;
    expect(classes.contains('h-12')).toBe(true);
    expect(classes.contains('h-8')).toBe(false);
    expect(getComputedStyle(button.element()).height).toBe('48px');
  });

  test('a disabled link has no target, is announced as disabled and is skipped by Tab', async () => {
    render(LinkTabOrder);
    const link = page.getByRole('link', { name: 'Proxies' });
    await expect.element(link).toBeInTheDocument();
    await expect.element(link).not.toHaveAttribute('href');
    await expect.element(link).toHaveAttribute('aria-disabled', 'true');
    await expect.element(link).toHaveAttribute('role', 'link');

    (page.getByRole('button', { name: 'Before' }).element() as HTMLElement).focus();
    await userEvent.tab();
    await expect.element(page.getByRole('button', { name: 'After' })).toHaveFocus();
  });
});
