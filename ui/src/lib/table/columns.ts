// A table's column widths, each written once. The tables are stacks of flex rows, so the header
// and every row lay out alike only when their cells have the same width and growth: both take
// their column's class from here. A column is fixed at its width, or it grows: at least its width,
// sharing what room is left with the other growing ones.

export type ColumnSize = { readonly width: number; readonly grows?: boolean };

export type ColumnLayout<K extends string> = {
  // Each column's class, its rule made once. A rule shared by every cell, not a style on each:
  // an inline style is parsed for each cell that comes into view and keeps the engine from
  // reusing one cell's computed style for the next.
  readonly class: Readonly<Record<K, string>>;
  // The table's least width with these columns shown, each growing one at its width.
  minWidth(shown: Iterable<K>): number;
};

let layouts = 0;

export function columnLayout<K extends string>(sizes: Readonly<Record<K, ColumnSize>>): ColumnLayout<K> {
  const ids = Object.keys(sizes) as K[];
  const prefix = `table-column-${++layouts}-`;
  const rules = ids.map((id) => {
    const { width, grows } = sizes[id];
    return `.${prefix}${id} { ${grows ? `min-width: ${width}px; flex: 1` : `width: ${width}px; flex-shrink: 0`} }`;
  });
  if (typeof document !== 'undefined') {
    const sheet = document.createElement('style');
    sheet.textContent = rules.join('\n');
    document.head.append(sheet);
  }
  return {
    class: Object.fromEntries(ids.map((id) => [id, prefix + id])) as Record<K, string>,
    minWidth(shown) {
      let sum = 0;
      for (const id of shown) sum += sizes[id].width;
      return sum;
    },
  };
}
