// A dialog's fields are filled each time it opens, before its first frame is
// drawn, and never while it is up: what `reset` reads is not tracked, so a
// record refreshed under an open dialog leaves the user's input alone.
// `changed` runs first on every opening and every close, `closed` after a close.
//
// The answer is the dialog's opening token: work takes a `ticket` when it starts, and a late answer
// asks it whether its opening is still the one shown before it closes, disables or fills anything.

import { untrack } from 'svelte';

export type Ticket = {
  // The dialog is open on the opening this ticket was taken in.
  readonly shown: boolean;
  // No opening began after it (the dialog may have closed since).
  readonly latest: boolean;
};

export type Opening = { ticket(): Ticket };

export function resetOnOpen(
  isOpen: () => boolean,
  reset: () => void,
  { changed, closed }: { changed?: () => void; closed?: () => void } = {},
): Opening {
  let wasOpen = false;
  let openings = 0;
  $effect.pre(() => {
    const open = isOpen();
    if (open === wasOpen) return;
    wasOpen = open;
    if (open) openings++;
    untrack(() => {
      changed?.();
      if (open) reset();
      else closed?.();
    });
  });
  return {
    ticket() {
      const n = openings;
      return {
        get shown() {
          return wasOpen && n === openings;
        },
        get latest() {
          return n === openings;
        },
      };
    },
  };
}
