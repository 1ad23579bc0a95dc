import { FADE, FADE_ZOOM } from '../motion.js';

// The dialog and the alert dialog share their look; only the close controls and the footer differ.
export const OVERLAY_CLASSES = `fixed inset-0 z-50 bg-black/10 backdrop-blur-xs ${FADE}`;

// Never taller than the window; content with a body part is a column whose body alone scrolls,
// so that its header and footer stay in view.
export const CONTENT_CLASSES = `fixed top-1/2 left-1/2 z-50 grid max-h-[calc(100dvh-2rem)] w-[calc(100%-2rem)] max-w-sm -translate-x-1/2 -translate-y-1/2 gap-4 rounded-xl bg-popover p-4 text-sm text-popover-foreground ring-1 ring-foreground/10 outline-none has-[>[data-slot=dialog-body]]:flex has-[>[data-slot=dialog-body]]:flex-col ${FADE_ZOOM}`;

export const HEADER_CLASSES = 'flex shrink-0 flex-col gap-2';

// Reaches the content's sides, so that its scroll bar sits at the edge and focus rings are not cut.
export const BODY_CLASSES = '-mx-4 grid min-h-0 flex-1 content-start gap-4 overflow-y-auto px-4';

export const FOOTER_CLASSES = 'flex flex-row items-center justify-end gap-2';

// The negative margins take the dialog footer's band out to the content's edges.
export const DIALOG_FOOTER_CLASSES = `${FOOTER_CLASSES} -mx-4 -mb-4 shrink-0 rounded-b-xl border-t bg-muted/50 p-4`;

export const TITLE_CLASSES = 'text-base leading-none font-medium';

export const DESCRIPTION_CLASSES =
  'text-sm text-muted-foreground [&_a]:underline [&_a]:underline-offset-3 [&_a:hover]:text-foreground';
