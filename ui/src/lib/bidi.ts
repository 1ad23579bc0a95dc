// Outside text may hold bidirectional controls (an override, an embedding, an isolate, a mark) that
// would reorder the text after it. Wrapped in an isolate they act only inside it.

const CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;

export const isolated = (text: string): string => (CONTROLS.test(text) ? `\u2068${text}\u2069` : text);

// A template whose values are isolated: bidi`Saved "${name}"`.
export function bidi(strings: TemplateStringsArray, ...values: unknown[]): string {
  return strings.reduce((text, s, i) => text + isolated(String(values[i - 1])) + s);
}
