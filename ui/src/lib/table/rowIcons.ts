// The tables' icons as CSS masks over the text colour: one plain element per icon, where an inline
// SVG gives every row a tree of paths to style and lay out when rows come into view in numbers.
// The shapes are drawn once by the icon library's own components when the module loads.

import ArrowDownIcon from '@lucide/svelte/icons/arrow-down';
import ArrowLeftRightIcon from '@lucide/svelte/icons/arrow-left-right';
import ArrowUpDownIcon from '@lucide/svelte/icons/arrow-up-down';
import ArrowUpIcon from '@lucide/svelte/icons/arrow-up';
import CheckIcon from '@lucide/svelte/icons/check';
import EllipsisIcon from '@lucide/svelte/icons/ellipsis';
import FingerprintIcon from '@lucide/svelte/icons/fingerprint-pattern';
import GripVerticalIcon from '@lucide/svelte/icons/grip-vertical';
import LoaderCircleIcon from '@lucide/svelte/icons/loader-circle';
import NotebookPenIcon from '@lucide/svelte/icons/notebook-pen';
import PencilIcon from '@lucide/svelte/icons/pencil';
import PlayIcon from '@lucide/svelte/icons/play';
import RadarIcon from '@lucide/svelte/icons/radar';
import RefreshCwIcon from '@lucide/svelte/icons/refresh-cw';
import RotateCwIcon from '@lucide/svelte/icons/rotate-cw';
import ShieldCheckIcon from '@lucide/svelte/icons/shield-check';
import SquareIcon from '@lucide/svelte/icons/square';
import TrashIcon from '@lucide/svelte/icons/trash';
import { mount, unmount, type Component } from 'svelte';

const ICONS = {
  asc: ArrowUpIcon,
  desc: ArrowDownIcon,
  unsorted: ArrowUpDownIcon,
  arrowLeftRight: ArrowLeftRightIcon,
  check: CheckIcon,
  ellipsis: EllipsisIcon,
  fingerprint: FingerprintIcon,
  grip: GripVerticalIcon,
  loading: LoaderCircleIcon,
  notebookPen: NotebookPenIcon,
  edit: PencilIcon,
  play: PlayIcon,
  radar: RadarIcon,
  rotate: RefreshCwIcon,
  rotateCw: RotateCwIcon,
  shieldCheck: ShieldCheckIcon,
  square: SquareIcon,
  delete: TrashIcon,
} satisfies Record<string, Component>;

export type RowIcon = keyof typeof ICONS;

const SVG_NS = 'http://www.w3.org/2000/svg';

function maskOf(icon: Component): string {
  const box = document.createElement('div');
  const drawn = mount(icon, { target: box });
  const svg = box.querySelector('svg');
  if (!svg) throw new Error('the icon drew nothing');
  svg.setAttribute('xmlns', SVG_NS);
  const text = svg.outerHTML;
  void unmount(drawn);
  return `url("data:image/svg+xml,${encodeURIComponent(text)}")`;
}

// In the components layer, so that a size utility on the element wins over the 12 px default.
function rules(): string {
  const shapes = Object.entries(ICONS).map(([name, icon]) => {
    const image = maskOf(icon);
    return `.row-icon[data-icon='${name}']{-webkit-mask-image:${image};mask-image:${image}}`;
  });
  return (
    '@layer components{.row-icon{display:inline-block;flex-shrink:0;width:.75rem;height:.75rem;' +
    'background-color:currentColor;-webkit-mask:no-repeat center/contain;mask:no-repeat center/contain}' +
    `${shapes.join('')}}`
  );
}

// Once per document, the first time a table module loads.
if (typeof document !== 'undefined' && !document.querySelector('style[data-row-icons]')) {
  const style = document.createElement('style');
  style.dataset.rowIcons = '';
  style.textContent = rules();
  document.head.append(style);
}
