// The table's row icons, drawn once by the icon library's own components when the module loads: an
// icon component per button costs more than the rest of a row when rows come into view in numbers,
// so a row clones the drawn icon instead.

import ArrowLeftRightIcon from '@lucide/svelte/icons/arrow-left-right';
import CheckIcon from '@lucide/svelte/icons/check';
import EllipsisIcon from '@lucide/svelte/icons/ellipsis';
import FingerprintIcon from '@lucide/svelte/icons/fingerprint-pattern';
import GripVerticalIcon from '@lucide/svelte/icons/grip-vertical';
import LoaderCircleIcon from '@lucide/svelte/icons/loader-circle';
import NotebookPenIcon from '@lucide/svelte/icons/notebook-pen';
import PlayIcon from '@lucide/svelte/icons/play';
import RadarIcon from '@lucide/svelte/icons/radar';
import RotateCwIcon from '@lucide/svelte/icons/rotate-cw';
import SquareIcon from '@lucide/svelte/icons/square';
import { mount, unmount, type Component } from 'svelte';
import type { ProfileState } from '$lib/bindings';
import { STATE_LOOK } from './states';

export type Glyph = (target: SVGElement) => void;

// An attachment for an empty `svg` element that gives it `icon`'s attributes and drawing.
function markup(icon: Component<{ class?: string }>, className?: string): Glyph {
  const box = document.createElement('div');
  const drawn = mount(icon, { target: box, props: { class: className } });
  const svg = box.querySelector('svg');
  if (!svg) throw new Error('the icon drew nothing');
  const attributes = [...svg.attributes].map((a) => [a.name, a.value] as const);
  const drawing = [...svg.children].map((child) => child.cloneNode(true));
  void unmount(drawn);
  return (target) => {
    for (const [name, value] of attributes) target.setAttribute(name, value);
    target.replaceChildren(...drawing.map((node) => node.cloneNode(true)));
  };
}

export const GLYPHS = {
  arrowLeftRight: markup(ArrowLeftRightIcon),
  check: markup(CheckIcon, 'size-3.5'),
  ellipsis: markup(EllipsisIcon),
  grip: markup(GripVerticalIcon, 'size-4'),
  spinner: markup(LoaderCircleIcon, 'animate-spin'),
  notebookPen: markup(NotebookPenIcon),
  play: markup(PlayIcon),
  radar: markup(RadarIcon),
  rotateCw: markup(RotateCwIcon),
  square: markup(SquareIcon),
};

// The run state's fingerprint, one for each state.
export const STATE_GLYPHS = Object.fromEntries(
  Object.entries(STATE_LOOK).map(([state, look]) => [state, markup(FingerprintIcon, `status-fp size-4 ${look.class}`)]),
) as Record<ProfileState, Glyph>;
