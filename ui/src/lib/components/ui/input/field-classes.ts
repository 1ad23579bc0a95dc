// The text field look, shared by the input and the text area.
export const FIELD_CLASSES =
  'w-full min-w-0 rounded-lg border border-input bg-input/30 px-2.5 py-1 text-sm transition-colors outline-none placeholder:text-muted-foreground focus-visible:border-ring/50 aria-invalid:border-destructive aria-invalid:ring-[3px] aria-invalid:ring-destructive/40 disabled:pointer-events-none disabled:cursor-not-allowed disabled:bg-input/80 disabled:opacity-50';
