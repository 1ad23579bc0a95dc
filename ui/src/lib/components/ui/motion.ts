// Entry and exit looks of floating parts. The kit marks the first and the last frame of a part with
// data-starting-style / data-ending-style and keeps the part mounted until its transition ends.
export const FADE =
  'transition-opacity duration-100 data-starting-style:opacity-0 data-ending-style:opacity-0';

export const FADE_ZOOM =
  'transition-[opacity,scale,translate] duration-100 data-starting-style:scale-95 data-starting-style:opacity-0 data-ending-style:scale-95 data-ending-style:opacity-0';

/** Slides in from the side the part is placed on, as well as fading and zooming. */
export const FADE_ZOOM_SLIDE = [
  FADE_ZOOM,
  'data-[side=top]:data-starting-style:translate-y-2 data-[side=top]:data-ending-style:translate-y-2',
  'data-[side=bottom]:data-starting-style:-translate-y-2 data-[side=bottom]:data-ending-style:-translate-y-2',
  'data-[side=left]:data-starting-style:translate-x-2 data-[side=left]:data-ending-style:translate-x-2',
  'data-[side=right]:data-starting-style:-translate-x-2 data-[side=right]:data-ending-style:-translate-x-2',
].join(' ');
