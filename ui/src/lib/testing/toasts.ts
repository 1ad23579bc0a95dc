// What the toaster shows, read from the page as a user would see it: type, title and description of
// each toast not on its way out, newest first.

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
