// A table's column widths, each written once. The tables are stacks of flex rows, so the header
// and every row lay out alike only when their cells have the same width and growth: both take
// their column's style from here. A column is fixed at its width, or it grows: at least its width,
// sharing what room is left with the other growing columns.

export type ColumnSize = { readonly width: number; readonly grows?: boolean };

export type ColumnLayout<K extends string> = {
  // Each column's style, made once: the header and every cell get the same text.
  readonly style: Readonly<Record<K, string>>;
  // The table's least width with these columns shown, each growing one at its width.
  minWidth(shown: Iterable<K>): number;
};

export function columnLayout<K extends string>(sizes: Readonly<Record<K, ColumnSize>>): ColumnLayout<K> {
  const ids = Object.keys(sizes) as K[];
  const style = Object.fromEntries(
    ids.map((id) => {
      const { width, grows } = sizes[id];
      return [id, grows ? `min-width: ${width}px; flex: 1` : `width: ${width}px; flex-shrink: 0`];
    }),
  ) as Record<K, string>;
  return {
    style,
    minWidth(shown) {
      let sum = 0;
      for (const id of shown) sum += sizes[id].width;
      return sum;
    },
  };
}
