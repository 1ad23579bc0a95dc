import '../../../../app.css';
import { afterEach, expect, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { Profile } from '$lib/bindings';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import { profilesCore, type CoreData } from '../testing/core';
import ActionsFixture from './testing/ActionsFixture.svelte';
import DialogsFixture from './testing/DialogsFixture.svelte';
import { profile, proxy } from '$lib/testing/records';
import { eventually } from '$lib/testing/eventually';
import { dismissToasts } from '$lib/testing/toasts';

// A right-to-left override: unless it is isolated, it reverses everything after it in its paragraph.
const RLO = '\u202E';

let core: FakeCore;
afterEach(async () => {
  core?.uninstall();
  await dismissToasts();
});

async function table(data: CoreData) {
  core = profilesCore(data).install();
  const store = new ProfileStore();
  render(ActionsFixture, { store });
  await eventually(() => expect(store.loaded).toBe(true));
}

async function dialog(which: 'delete' | 'duplicate', target: Profile) {
  core = profilesCore({ profiles: [target] }).install();
  const store = new ProfileStore();
  await store.refresh();
  render(DialogsFixture, { store, dialog: which, targets: [target] });
}

// Where each character of `text` is drawn, in the first text node under `root` that holds it.
function boxes(root: Element, text: string): DOMRect[] {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.textContent!.indexOf(text);
    if (at < 0) continue;
    return Array.from(text, (_c, i) => {
      const range = document.createRange();
      range.setStart(node, at + i);
      range.setEnd(node, at + i + 1);
      return range.getBoundingClientRect();
    });
  }
  throw new Error(`"${text}" is not shown`);
}

const rowCell = (column: string) => () => document.querySelector(`[data-row-id="1"] [data-column="${column}"]`);

test.each([
  {
    why: "a proxy host in the row's proxy cell, before its port",
    show: () => table({ profiles: [profile(1, { proxy_id: 7 })], proxies: [proxy(7, { host: `10.0.${RLO}0.7` })] }),
    where: rowCell('proxy'),
    after: ':8007',
  },
  {
    why: "a timezone in the name cell's line, before the locale",
    show: () => table({ profiles: [profile(1, { timezone: `Europe/${RLO}Berlin`, locale: 'de-DE' })] }),
    where: rowCell('name'),
    after: 'de-DE',
  },
  {
    why: 'a name in a toast, before the outcome',
    show: async () => {
      await table({
        profiles: [profile(1, { name: `p${RLO}1`, proxy_id: 7 })],
        proxies: [proxy(7, { rotate_url: 'http://127.0.0.1:9/r' })],
      });
      core.answer('proxy_rotate_ip', '').answer('check_proxy', { ok: false, message: 'down' });
      await page.getByRole('button', { name: 'Rotate IP' }).click();
    },
    where: () => document.querySelector('[data-sonner-toast][data-type="success"] [data-title]'),
    after: ': IP rotated',
  },
  {
    why: "a name in the delete dialog's text",
    show: () => dialog('delete', profile(1, { name: `a${RLO}b` })),
    where: () => document.querySelector('[role="alertdialog"]'),
    after: ' and all of its browser data',
  },
  {
    why: "a name in the duplicate dialog's text",
    show: () => dialog('duplicate', profile(1, { name: `a${RLO}b` })),
    where: () => document.querySelector('[role="dialog"]'),
    after: ' gets a fresh fingerprint',
  },
])('$why leaves the text after it left to right', async ({ show, where, after }) => {
  await show();
  await eventually(() => expect(where()?.textContent).toContain(after));
  // Each character stands right of the one before it, or starts a new line.
  const drawn = boxes(where()!, after);
  expect(drawn.slice(1).every((b, i) => b.left > drawn[i].left || b.top > drawn[i].bottom - 1)).toBe(true);
});
