// What the toaster shows, read from the page as a user would see it: type, title and description of
// each toast not on its way out, newest first.
import { toast } from 'svelte-sonner';
import { expect } from 'vitest';
import { eventually } from './eventually';

export type ShownToast = { type: string; title: string; description?: string };

export function shownToasts(): ShownToast[] {
  return [...document.querySelectorAll<HTMLElement>('[data-sonner-toast]:not([data-removed="true"])')].map((el) => {
    const description = el.querySelector('[data-description]')?.textContent?.trim();
    return {
      type: el.dataset.type ?? '',
      title: el.querySelector('[data-title]')?.textContent?.trim() ?? '',
      ...(description ? { description } : {}),
    };
  });
}

export const toastTitles = (): string[] => shownToasts().map((t) => t.title);

// Dismisses every toast and waits until the toaster has taken the last one out of the page. Toasts are
// one list for the whole document: one still on its way out when a case ends is drawn again, and read,
// by the next case's toaster.
export async function dismissToasts(): Promise<void> {
  toast.dismiss();
  await eventually(() => expect(document.querySelector('[data-sonner-toast]')).toBeNull());
}
