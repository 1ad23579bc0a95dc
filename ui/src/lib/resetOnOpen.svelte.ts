// A dialog's fields are filled each time it opens, before its first frame is
// drawn, and never while it is up: what `reset` reads is not tracked, so a
// record refreshed under an open dialog leaves the user's input alone.
// `changed` runs first on every opening and every close, `closed` after a close.

import { untrack } from 'svelte';

export function resetOnOpen(
  isOpen: () => boolean,
  reset: () => void,
  { changed, closed }: { changed?: () => void; closed?: () => void } = {},
): void {
  let wasOpen = false;
  $effect.pre(() => {
    const open = isOpen();
    if (open === wasOpen) return;
    wasOpen = open;
    untrack(() => {
      changed?.();
      if (open) reset();
      else closed?.();
    });
  });
}
