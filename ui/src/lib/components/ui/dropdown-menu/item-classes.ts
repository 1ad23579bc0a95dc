// Shared by plain, check-box and radio items; the marked ones leave room for their mark at the end.
export const ITEM_CLASSES =
  "relative flex cursor-default items-center gap-2 rounded-md px-1.5 py-1 text-sm outline-hidden select-none data-highlighted:bg-accent data-highlighted:text-accent-foreground data-disabled:pointer-events-none data-disabled:opacity-50 [&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4";

export const MARKED_ITEM_CLASSES = 'pr-8';

export const MARK_CLASSES = 'pointer-events-none absolute right-2 flex size-3.5 items-center justify-center';
