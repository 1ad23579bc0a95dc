import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { bindShortcuts, shortcutRegistry } from './shortcuts.svelte';

let cleanups: (() => void)[] = [];
let root: HTMLDivElement;

beforeEach(() => {
  root = document.createElement('div');
  root.innerHTML = `
    <input data-k="input" />
    <textarea data-k="textarea"></textarea>
    <button data-k="button">Save</button>
    <div data-k="menuitem" role="menuitem" tabindex="0">Item</div>
    <div data-k="menuitemcheckbox" role="menuitemcheckbox" aria-checked="false" tabindex="0">Tag</div>
    <div data-k="option" role="option" aria-selected="false" tabindex="0">Choice</div>
    <div data-k="editable" contenteditable="true"></div>`;
  document.body.append(root);
});

afterEach(() => {
  for (const undo of cleanups.splice(0)) undo();
  root.remove();
  shortcutRegistry.reset('submit-dialog');
});

function el(name: string): HTMLElement {
  return root.querySelector(`[data-k="${name}"]`)!;
}

function bind(target?: HTMLElement) {
  const submit = vi.fn();
  const force = vi.fn();
  const unbind = bindShortcuts({ 'submit-dialog': submit, 'submit-dialog-force': force }, target);
  cleanups.push(unbind);
  return { submit, force, unbind };
}

async function press(where: string, keys: string) {
  el(where).focus();
  await userEvent.keyboard(keys);
}

describe('default bindings', () => {
  test.each([
    { where: 'input', keys: '{Enter}', submit: 1, force: 0, why: 'a one-line field is not interactive' },
    { where: 'textarea', keys: '{Enter}', submit: 0, force: 0, why: 'Enter makes a new line there' },
    { where: 'button', keys: '{Enter}', submit: 0, force: 0, why: 'Enter presses the button' },
    { where: 'menuitem', keys: '{Enter}', submit: 0, force: 0, why: 'role menuitem counts as interactive' },
    { where: 'menuitemcheckbox', keys: '{Enter}', submit: 0, force: 0, why: 'Enter toggles a menu\'s checkbox entry (a tag)' },
    { where: 'option', keys: '{Enter}', submit: 0, force: 0, why: 'Enter picks a list option' },
    { where: 'editable', keys: '{Enter}', submit: 0, force: 0, why: 'editable content is interactive' },
    { where: 'input', keys: '{Control>}{Enter}{/Control}', submit: 0, force: 1, why: 'exact modifiers: plain Enter stays silent' },
    { where: 'textarea', keys: '{Control>}{Enter}{/Control}', submit: 0, force: 1, why: 'a modifier binding works in text areas' },
    { where: 'input', keys: '{Shift>}{Enter}{/Shift}', submit: 0, force: 0, why: 'Shift held is not plain Enter' },
    { where: 'input', keys: '{Enter>3}{/Enter}', submit: 1, force: 0, why: 'auto-repeated presses are ignored' },
  ])('$keys in $where: $why', async ({ where, keys, submit, force }) => {
    const spies = bind();
    await press(where, keys);
    expect(spies.submit).toHaveBeenCalledTimes(submit);
    expect(spies.force).toHaveBeenCalledTimes(force);
  });

  test('the handler gets the key event', async () => {
    const { submit } = bind();
    await press('input', '{Enter}');
    expect(submit.mock.calls[0][0]).toBeInstanceOf(KeyboardEvent);
  });

  test('a press inside an input-method composition is ignored', () => {
    const { submit } = bind();
    const input = el('input');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, isComposing: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, keyCode: 229 }));
    expect(submit).not.toHaveBeenCalled();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(submit).toHaveBeenCalledOnce();
  });

  test('after unbinding nothing fires', async () => {
    const { submit, unbind } = bind();
    unbind();
    await press('input', '{Enter}');
    expect(submit).not.toHaveBeenCalled();
  });
});

describe('overridden bindings', () => {
  test.each([
    { keys: 'Alt+Enter', where: 'input', press: '{Enter}', fires: false, why: 'plain Enter no longer submits' },
    { keys: 'Alt+Enter', where: 'textarea', press: '{Alt>}{Enter}{/Alt}', fires: true, why: 'with Alt it is not plain' },
    { keys: 'Alt+Enter', where: 'button', press: '{Alt>}{Enter}{/Alt}', fires: true, why: 'not plain, so buttons do not block it' },
    { keys: 'Shift+Enter', where: 'input', press: '{Shift>}{Enter}{/Shift}', fires: true, why: 'Shift+Enter works in a field' },
    { keys: 'Shift+Enter', where: 'textarea', press: '{Shift>}{Enter}{/Shift}', fires: false, why: 'Shift does not make it a modifier binding' },
    { keys: 'Shift+Enter', where: 'button', press: '{Shift>}{Enter}{/Shift}', fires: false, why: 'plain, so a button keeps it' },
  ])('$keys, $press in $where: $why', async ({ keys, where, press: p, fires }) => {
    shortcutRegistry.setKeys('submit-dialog', keys);
    const { submit } = bind();
    await press(where, p);
    expect(submit).toHaveBeenCalledTimes(fires ? 1 : 0);
  });
});

test('a stored binding the matcher cannot read binds nothing and spoils no other', async () => {
  shortcutRegistry.setKeys('submit-dialog', '(+)');
  const { submit, force } = bind();
  await press('input', '{Enter}');
  await press('input', '{Control>}{Enter}{/Control}');
  expect(submit).not.toHaveBeenCalled();
  expect(force).toHaveBeenCalledOnce();
});

describe('stacked bindings', () => {
  test('only the newest set acts; unbinding it hands the keys back', async () => {
    const below = bind();
    const above = bind();
    await press('input', '{Enter}');
    await press('textarea', '{Control>}{Enter}{/Control}');
    expect(above.submit).toHaveBeenCalledOnce();
    expect(above.force).toHaveBeenCalledOnce();
    expect(below.submit).not.toHaveBeenCalled();
    expect(below.force).not.toHaveBeenCalled();

    above.unbind();
    await press('input', '{Enter}');
    expect(below.submit).toHaveBeenCalledOnce();
    expect(above.submit).toHaveBeenCalledOnce();
  });

  test('a newer set bound to an element takes only the keys pressed inside it', async () => {
    const zone = document.createElement('div');
    const inner = document.createElement('input');
    zone.append(inner);
    root.append(zone);
    const below = bind();
    const above = bind(zone);

    inner.focus();
    await userEvent.keyboard('{Enter}');
    expect(above.submit).toHaveBeenCalledOnce();
    expect(below.submit).not.toHaveBeenCalled();

    await press('input', '{Enter}');
    expect(below.submit).toHaveBeenCalledOnce();
    expect(above.submit).toHaveBeenCalledOnce();
  });
});
