// The option an open picker's search field names as its active one, when that option is drawn,
// marked as highlighted and inside the list's view; else null.
export function activeOption(): { text: string; selected: boolean; at: number; of: number } | null {
  const id = document.querySelector('[role="combobox"]')?.getAttribute('aria-activedescendant');
  const option = id ? document.getElementById(id) : null;
  const list = document.querySelector('[role="listbox"]');
  if (!option || !list || !option.hasAttribute('data-highlighted')) return null;
  const [box, rect] = [list.getBoundingClientRect(), option.getBoundingClientRect()];
  if (rect.top < box.top - 0.5 || rect.bottom > box.bottom + 0.5) return null;
  return {
    text: option.textContent!,
    selected: option.getAttribute('aria-selected') === 'true',
    at: Number(option.getAttribute('aria-posinset')),
    of: Number(option.getAttribute('aria-setsize')),
  };
}
