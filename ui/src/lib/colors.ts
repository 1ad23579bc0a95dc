// Colours read from the store (tags, statuses) reach the page only through here: anything but
// "#rrggbb" could carry more than a colour into a style, so it is drawn in the neutral colour.

export const NEUTRAL_COLOR = 'var(--muted-foreground)';

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

export function swatch(color: string | null | undefined): string {
  return typeof color === 'string' && HEX_COLOR.test(color) ? color : NEUTRAL_COLOR;
}
