// A readable tone of a user's colour: the same hue, its lightness raised until text in it reaches
// 4.5:1 over a tint of the colour itself. Worked in OKLCH and drawn in sRGB, as the page draws it.

type Rgb = [number, number, number];

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const toGamma = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

function rgbOf(hex: string): Rgb {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as Rgb;
}

function hexOf(rgb: Rgb): string {
  return `#${rgb.map((c) => Math.round(Math.min(1, Math.max(0, c)) * 255).toString(16).padStart(2, '0')).join('')}`;
}

function oklchOf(rgb: Rgb): [number, number, number] {
  const [r, g, b] = rgb.map(toLinear);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  return [L, Math.hypot(A, B), Math.atan2(B, A)];
}

// Linear sRGB of an OKLCH colour; channels outside 0..1 are out of gamut.
function linearOf(L: number, C: number, h: number): Rgb {
  const A = C * Math.cos(h);
  const B = C * Math.sin(h);
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

const inGamut = (rgb: Rgb) => rgb.every((c) => c >= -1e-6 && c <= 1 + 1e-6);

// The colour at lightness L with as much of chroma C as sRGB holds.
function drawn(L: number, C: number, h: number): Rgb {
  let [lo, hi] = [0, C];
  if (!inGamut(linearOf(L, hi, h))) {
    for (let i = 0; i < 16; i++) {
      const mid = (lo + hi) / 2;
      if (inGamut(linearOf(L, mid, h))) lo = mid;
      else hi = mid;
    }
    hi = lo;
  }
  return linearOf(L, hi, h).map((c) => toGamma(Math.min(1, Math.max(0, c)))) as Rgb;
}

const luminance = (rgb: Rgb) => {
  // As the page draws it: 8 bits a channel.
  const [r, g, b] = rgb.map((c) => toLinear(Math.round(c * 255) / 255));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const ratio = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

// The lightest background a pill's row takes (a selected row's `--muted`, oklch 23.93 % 0 0).
const ROW_BACKDROP = drawn(0.2393, 0, 0);

export const READABLE_RATIO = 4.5;

const tones = new Map<string, string>();

// Text for a status pill in `hex` ("#rrggbb"): worked out once a colour, rows show few of them.
export function pillText(hex: string): string {
  let tone = tones.get(hex);
  if (tone === undefined) tones.set(hex, (tone = readableTone(hex)));
  return tone;
}

// Text for `hex` ("#rrggbb") drawn over `hex` at `tint` opacity on `backdrop`.
export function readableTone(hex: string, tint = 0.16, backdrop: Rgb = ROW_BACKDROP): string {
  const colour = rgbOf(hex);
  const under = luminance(colour.map((c, i) => c * tint + backdrop[i] * (1 - tint)) as Rgb);
  // A little above the bound: the page rounds each colour it composites.
  const enough = (rgb: Rgb) => ratio(luminance(rgb), under) >= READABLE_RATIO + 0.1;
  if (enough(colour)) return hex;
  const [L0, C, h] = oklchOf(colour);
  for (let L = L0; L <= 1; L += 0.005) {
    const rgb = drawn(L, C, h);
    if (enough(rgb)) return hexOf(rgb);
  }
  return '#ffffff';
}
