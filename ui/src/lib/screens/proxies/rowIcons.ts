// The table rows' icons as CSS masks over the text colour: one plain element per icon, where an
// inline SVG, or a reference to one drawn once, gives every row a tree to style and lay out.
// The shapes are the icon set's refresh-cw, loader-circle, shield-check, pencil, trash and the sort arrows.

const PATHS = {
  rotate: [
    'M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8',
    'M21 3v5h-5',
    'M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16',
    'M8 16H3v5',
  ],
  loading: ['M21 12a9 9 0 1 1-6.219-8.56'],
  check: [
    'M20 13c0 5-3.5 7.5-7.66 8.95a1 1 0 0 1-.67-.01C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 4.5-1.2 6.24-2.72a1.17 1.17 0 0 1 1.52 0C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1z',
    'm9 12 2 2 4-4',
  ],
  edit: [
    'M21.174 6.812a1 1 0 0 0-3.986-3.987L3.842 16.174a2 2 0 0 0-.5.83l-1.321 4.352a.5.5 0 0 0 .623.622l4.353-1.32a2 2 0 0 0 .83-.497z',
    'm15 5 4 4',
  ],
  delete: ['M10 11v6', 'M14 11v6', 'M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6', 'M3 6h18', 'M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2'],
  asc: ['m5 12 7-7 7 7', 'M12 19V5'],
  desc: ['M12 5v14', 'm19 12-7 7-7-7'],
  unsorted: ['m21 16-4 4-4-4', 'M17 20V4', 'm3 8 4-4 4 4', 'M7 4v16'],
} as const;

export type RowIcon = keyof typeof PATHS;

function mask(paths: readonly string[]): string {
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" ' +
    `stroke-linecap="round" stroke-linejoin="round">${paths.map((d) => `<path d="${d}"/>`).join('')}</svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

// The rules of the icons, for the document's head: an element of class "row-icon" with
// `data-icon` naming one of them draws it at 12 px in its text colour.
export const ROW_ICON_CSS = [
  '.row-icon{display:inline-block;flex-shrink:0;width:.75rem;height:.75rem;background-color:currentColor;' +
    '-webkit-mask:no-repeat center/contain;mask:no-repeat center/contain}',
  ...Object.entries(PATHS).map(([name, paths]) => {
    const image = mask(paths);
    return `.row-icon[data-icon='${name}']{-webkit-mask-image:${image};mask-image:${image}}`;
  }),
].join('\n');
