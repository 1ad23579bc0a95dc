import { expect } from 'vitest';
import { userEvent, type Locator } from 'vitest/browser';
import { eventually } from './eventually';

// A saved view as a table stores it, with only a search of its own.
export const storedView = (id: string, search: string) => ({ id, name: id, search, facets: {}, sorting: [], columnVisibility: {}, pageSize: 50 });

// What holds the focus, by its label or else its text.
export const focusedItem = () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim();

// Opens a menu from its trigger by the keyboard; its first item then holds the focus.
export async function openByKeyboard(trigger: Locator, first: string): Promise<void> {
  trigger.element().focus();
  await userEvent.keyboard('{Enter}');
  await eventually(() => expect(focusedItem()).toBe(first));
}
