// In the page: what of the open dialog lies outside its box, by name, empty when all is inside. The
// component tests call it, and the real window's tests send it to the page as its source, so it stands
// alone. `trigger`: the picker's trigger, whose text must be cut with an ellipsis; `row` and `footer`:
// buttons by their accessible label or text; `within`: a part of the dialog that the trigger and the
// row's buttons must also keep inside, when given.
/**
 * @param {string} trigger
 * @param {string[]} row
 * @param {string[]} footer
 * @param {string | null} [within]
 * @returns {string[]}
 */
export function dialogEscapes(trigger, row, footer, within = null) {
  const dialog = [...document.querySelectorAll('[data-slot="dialog-content"]')].at(-1);
  if (!dialog) return ['no dialog is open'];
  const found = [];
  /** @param {string} name @param {Element} element @param {DOMRect} box @param {string} what */
  const inside = (name, element, box, what) => {
    const r = element.getBoundingClientRect();
    /** @type {[string, boolean, number, number][]} */
    const sides = [
      ['left', r.left < box.left - 0.5, r.left, box.left],
      ['right', r.right > box.right + 0.5, r.right, box.right],
      ['top', r.top < box.top - 0.5, r.top, box.top],
      ['bottom', r.bottom > box.bottom + 0.5, r.bottom, box.bottom],
    ];
    for (const [side, out, at, edge] of sides) {
      if (out) found.push(`${name}: past ${what}'s ${side} edge (${Math.round(at)} against ${Math.round(edge)})`);
    }
  };
  const shown = (/** @type {Element | null | undefined} */ element) => element && element.getClientRects().length > 0;
  const dialogBox = dialog.getBoundingClientRect();
  inside('the dialog', dialog, new DOMRect(0, 0, innerWidth, innerHeight), 'the window');
  const part = within === null ? null : dialog.querySelector(within);
  if (within !== null && !shown(part)) found.push(`${within}: not shown`);
  /** @param {string} name @param {Element | null | undefined} element @param {boolean} inPart */
  const check = (name, element, inPart) => {
    if (!element || !shown(element)) return found.push(`${name}: not shown`);
    inside(name, element, dialogBox, 'the dialog');
    if (inPart && part) inside(name, element, part.getBoundingClientRect(), within ?? '');
  };

  const title = dialog.querySelector('[data-slot="dialog-title"]');
  const close = [...dialog.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Close');
  check('the title', title, false);
  check('the close button', close, false);
  if (title && close) {
    // The title's lines, not its box: its padding may lie under the button, its words must not.
    const range = document.createRange();
    range.selectNodeContents(title);
    const button = close.getBoundingClientRect();
    const under = [...range.getClientRects()].some(
      (line) => line.right > button.left && line.left < button.right && line.bottom > button.top && line.top < button.bottom,
    );
    if (under) found.push('the title: runs under the close button');
  }

  const picker = dialog.querySelector(trigger);
  check(`the trigger ${trigger}`, picker, true);
  if (picker) {
    if (picker.scrollWidth > picker.clientWidth + 1) found.push(`the trigger ${trigger}: its text runs out of it`);
    const cut = [...picker.querySelectorAll('span')].some(
      (s) => s.scrollWidth > s.clientWidth + 1 && getComputedStyle(s).textOverflow === 'ellipsis',
    );
    if (!cut) found.push(`the trigger ${trigger}: its text is not cut with an ellipsis`);
  }

  const buttons = [...dialog.querySelectorAll('button')].filter(shown);
  for (const [labels, inPart] of /** @type {[string[], boolean][]} */ ([[row, true], [footer, false]])) {
    for (const label of labels) {
      const button = buttons.find((b) => {
        const text = b.textContent?.trim() ?? '';
        // A key hint may follow the label.
        return b.getAttribute('aria-label') === label || text === label || text.startsWith(`${label} `);
      });
      check(`"${label}"`, button, inPart);
    }
  }
  return found;
}
