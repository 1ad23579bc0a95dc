// The contrast ratio of an element's text over what is drawn behind it, from the computed colours
// (any CSS colour form: the canvas turns it into sRGB).

function rgba(color: string): [number, number, number, number] {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const g = canvas.getContext('2d', { willReadFrequently: true })!;
  g.fillStyle = color;
  g.fillRect(0, 0, 1, 1);
  const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data;
  return [r, gr, b, a / 255];
}

const channel = (v: number) => {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]: readonly number[]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);

// What is drawn behind the element's text: its own background and those of its ancestors, the
// translucent ones laid over the first opaque one (white when none is).
function backdrop(el: Element): [number, number, number, number] {
  const layers: [number, number, number, number][] = [];
  for (let at: Element | null = el; at; at = at.parentElement) {
    const bg = rgba(getComputedStyle(at).backgroundColor);
    if (bg[3] > 0) layers.push(bg);
    if (bg[3] === 1) break;
  }
  let drawn: number[] = layers.at(-1)?.[3] === 1 ? layers.pop()!.slice(0, 3) : [255, 255, 255];
  for (const [r, g, b, a] of layers.reverse()) drawn = [r, g, b].map((c, i) => c * a + drawn[i] * (1 - a));
  return [drawn[0], drawn[1], drawn[2], 1];
}

export function contrastOf(el: Element): number {
  const [r, g, b, a] = rgba(getComputedStyle(el).color);
  const bg = backdrop(el);
  const fg = [r, g, b].map((c, i) => c * a + bg[i] * (1 - a));
  const [hi, lo] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
