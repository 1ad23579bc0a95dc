import { FADE, FADE_ZOOM } from '../motion.js';

// The dialog and the alert dialog share their look; only the close controls and the footer differ.
// No backdrop blur: a compositor without a GPU blurs the whole window again on every frame of the fade.
export const OVERLAY_CLASSES = `fixed inset-0 z-50 bg-black/20 ${FADE}`;

export const CONTENT_CLASSES = `fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] max-w-sm -translate-x-1/2 -translate-y-1/2 gap-4 rounded-xl bg-popover p-4 text-sm text-popover-foreground ring-1 ring-foreground/10 outline-none ${FADE_ZOOM}`;

export const HEADER_CLASSES = 'flex flex-col gap-2';

export const FOOTER_CLASSES = 'flex flex-row items-center justify-end gap-2';

// The negative margins take the dialog footer's band out to the content's edges.
export const DIALOG_FOOTER_CLASSES = `${FOOTER_CLASSES} -mx-4 -mb-4 rounded-b-xl border-t bg-muted/50 p-4`;

export const TITLE_CLASSES = 'text-base leading-none font-medium';

export const DESCRIPTION_CLASSES =
  'text-sm text-muted-foreground [&_a]:underline [&_a]:underline-offset-3 [&_a:hover]:text-foreground';
