import '../../../app.css';
import { expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import Pickers from './testing/Pickers.fixture.svelte';
import { languageList, timezoneList } from './pickerLists';
import { activeOption as active } from '$lib/testing/activeOption';
import { checkResult, proxy } from '$lib/testing/records';
import { drawnInside } from '$lib/testing/drawnText.js';
import type { Proxy } from '$lib/bindings';

function start(props: { proxy?: number | null; timezone?: string | null; language?: string | null } = {}) {
  const store = new ProfileStore();
  store.proxies = [
    proxy(1, { name: 'alpha', host: 'alpha.example', country: 'DE', last_check_result: JSON.stringify(checkResult({ ip: '9.9.9.9' })) }),
    proxy(2, { name: 'beta', host: 'beta.example', last_check_result: JSON.stringify(checkResult({ ok: false, ip: '7.7.7.7' })) }),
  ];
  store.proxyUsage = new Map([[1, 3]]);
  render(Pickers, { store, ...props });
}

const trigger = (name: string) => page.getByRole('button', { name, exact: true });
const values = () => page.getByTestId('values');
const options = () => page.getByRole('option');

async function search(picker: string, placeholder: string, text: string) {
  await trigger(picker).click();
  await expect.element(page.getByPlaceholder(placeholder)).toHaveFocus();
  if (text) await userEvent.keyboard(text);
}

test.each([
  { query: 'dir', listed: ['No proxy (direct)'] },
  { query: 'NO PROXY', listed: ['No proxy (direct)'] },
  { query: 'beta.ex', listed: ['beta'] },
  { query: '9.9.9.9', listed: ['alpha'], why: 'the IP of a good check is searched' },
  { query: '7.7.7.7', listed: [], why: 'a failed check is not' },
  { query: 'germany', listed: ['alpha'], why: 'by country name' },
])('proxy search "$query" lists $listed', async ({ query, listed }) => {
  start();
  await search('Proxy', 'Search proxy…', query);
  if (listed.length === 0) await expect.element(page.getByText('No proxy found.')).toBeVisible();
  const names = ['No proxy (direct)', 'alpha', 'beta'];
  await expect
    .poll(() => options().all().map((o) => names.find((n) => o.element().textContent!.includes(n))))
    .toEqual(listed);
});

test('a proxy option shows its check IP and usage; choosing it reports it and Enter on the special option goes direct', async () => {
  start();
  await search('Proxy', 'Search proxy…', '');
  const alpha = page.getByRole('option', { name: /alpha/ });
  await expect.element(alpha).toHaveTextContent('· 9.9.9.9');
  await expect.element(alpha.getByTitle('Used by 3 profile(s)')).toHaveTextContent('3×');
  await expect.element(page.getByRole('option', { name: /beta/ })).not.toHaveTextContent('7.7.7.7');
  await alpha.click();
  await expect.element(trigger('Proxy')).toHaveTextContent('alpha');
  await expect.element(trigger('Proxy')).toHaveTextContent('http://alpha.example:8001');
  await search('Proxy', 'Search proxy…', 'direct{Enter}');
  await expect.element(trigger('Proxy')).toHaveTextContent('No proxy (direct)');
  await expect.element(page.getByTestId('changes')).toHaveTextContent('[1,null]');
});

test('timezone: a stored zone outside the list still shows with an offset; Enter takes the first match', async () => {
  start({ timezone: 'Etc/GMT-3' });
  await expect.element(trigger('Timezone')).toHaveTextContent('Etc/GMT-3 +03:00');
  await search('Timezone', 'Search timezone…', 'tokyo{Enter}');
  await expect.element(values()).toHaveTextContent('"timezone":"Asia/Tokyo"');
  await expect.element(trigger('Timezone')).toHaveTextContent('Asia/Tokyo +09:00');
  await search('Timezone', 'Search timezone…', 'match{Enter}');
  await expect.element(trigger('Timezone')).toHaveTextContent('Auto (match proxy)');
  await search('Timezone', 'Search timezone…', 'zzzz');
  await expect.element(page.getByText('No timezone found.')).toBeVisible();
});

test('language: "port" finds both Portuguese by name, "pt-" by tag', async () => {
  start();
  await expect.element(trigger('Language')).toHaveTextContent('Select language…');
  await search('Language', 'Search language…', 'port');
  await expect.poll(() => options().all().length).toBe(2);
  await userEvent.keyboard('{Escape}');
  await search('Language', 'Search language…', 'pt-');
  await expect.poll(() => options().all().length).toBe(2);
  await page.getByRole('option', { name: /pt-PT/ }).click();
  await expect.element(values()).toHaveTextContent('"language":"pt-PT"');
  await expect.element(trigger('Language')).toHaveTextContent(/Portuguese.*pt-PT/);
});

// A library of 5,000, newest first as the store holds it: the last row is the oldest proxy.
const MANY = 5000;
const zones = timezoneList();
const languages = languageList();
function startMany(props: { proxy?: number | null; timezone?: string | null; language?: string | null } = {}) {
  const store = new ProfileStore();
  store.proxies = Array.from({ length: MANY }, (_, i) => proxy(MANY - i, { name: `proxy-${MANY - i}`, host: `h${MANY - i}.example` }));
  render(Pickers, { store, ...props });
}
const valueOf = (key: string) => JSON.parse(values().element().textContent!)[key];
const reported = () => JSON.parse(page.getByTestId('changes').element().textContent!);

// The drawn option nearest the list's top or end edge that lies in its view.
function edge(which: 'top' | 'end') {
  const list = document.querySelector('[role="listbox"]')!;
  const box = list.getBoundingClientRect();
  const seen = [...list.querySelectorAll('[role="option"]')].filter((o) => {
    const r = o.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  });
  const o = which === 'top' ? seen[0] : seen.at(-1);
  return o ? { text: o.textContent!, at: Number(o.getAttribute('aria-posinset')) } : null;
}

async function scrollList(to: 'top' | 'end') {
  const list = page.getByRole('listbox').element() as HTMLElement;
  list.scrollTop = to === 'top' ? 0 : list.scrollHeight;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

test.each([
  { picker: 'Proxy', placeholder: 'Search proxy…', key: 'proxy', last: 1, lastText: 'h1.example:8001', first: 'No proxy (direct)', count: MANY + 1, above30: 31 },
  { picker: 'Timezone', placeholder: 'Search timezone…', key: 'timezone', last: zones.at(-1)!.id, lastText: zones.at(-1)!.id, first: 'Auto (match proxy)', count: zones.length + 1, above30: zones.at(-31)!.id },
  { picker: 'Language', placeholder: 'Search language…', key: 'language', last: languages.at(-1)!.tag, lastText: languages.at(-1)!.name, first: 'Auto (match proxy)', count: languages.length + 1, above30: languages.at(-31)!.tag },
])('$picker opened on its last option: shown marked and highlighted among a window of rows whose scroll stands for all', async ({ picker, placeholder, key, last, lastText, first, count, above30 }) => {
  startMany({ [key]: last });
  await search(picker, placeholder, '');
  await expect.poll(active).toMatchObject({ selected: true, at: count, of: count });
  expect(active()!.text).toContain(lastText);
  expect(options().elements().length).toBeLessThanOrEqual(100);

  // Enter on the choice keeps it and reports nothing.
  await userEvent.keyboard('{Enter}');
  await expect.element(page.getByPlaceholder(placeholder)).not.toBeInTheDocument();
  expect(valueOf(key)).toBe(last);
  expect(reported()).toEqual([]);

  await search(picker, placeholder, '');
  await expect.poll(active).toMatchObject({ at: count });
  await scrollList('top');
  await expect.poll(() => edge('top')).toMatchObject({ at: 1 });
  expect(edge('top')!.text).toContain(first);
  await scrollList('end');
  await expect.poll(() => edge('end')).toMatchObject({ at: count });
  expect(edge('end')!.text).toContain(lastText);
  expect(options().elements().length).toBeLessThanOrEqual(100);

  // Far past the window's margin from where the list opened, the highlight stays drawn and in view.
  await scrollList('top');
  await userEvent.keyboard('{ArrowUp}'.repeat(30));
  await expect.poll(active).toMatchObject({ at: count - 30, selected: false });
  await userEvent.keyboard('{Enter}');
  await expect.poll(() => valueOf(key)).toBe(above30);
});

test('ArrowDown from the special row far past the drawn rows: the highlight is drawn, named and taken by Enter', async () => {
  startMany();
  await search('Proxy', 'Search proxy…', '');
  await expect.poll(active).toMatchObject({ at: 1, selected: true });
  expect(active()!.text).toContain('No proxy (direct)');
  await userEvent.keyboard('{ArrowDown}'.repeat(40));
  // Row 41: the 40th proxy, newest first.
  await expect.poll(active).toMatchObject({ at: 41, of: MANY + 1 });
  expect(active()!.text).toContain('proxy-4961');
  expect(options().elements().length).toBeLessThanOrEqual(100);
  await userEvent.keyboard('{Enter}');
  await expect.poll(reported).toEqual([4961]);
});

const thirdMatch = <T,>(list: readonly T[], hit: (x: T) => boolean) => list.filter(hit)[2];
test.each([
  { picker: 'Proxy', placeholder: 'Search proxy…', key: 'proxy', chosen: 1, query: 'h49', third: 4997, why: 'h4999, h4998, h4997: newest first' },
  { picker: 'Timezone', placeholder: 'Search timezone…', key: 'timezone', chosen: zones.at(-1)!.id, query: 'america/', third: thirdMatch(zones, (z) => z.id.toLowerCase().includes('america/'))!.id, why: 'the special row is hidden' },
  { picker: 'Language', placeholder: 'Search language…', key: 'language', chosen: languages.at(-1)!.tag, query: 'english', third: thirdMatch(languages, (l) => l.name.toLowerCase().includes('english'))!.tag, why: 'by display name' },
])('$picker on a far choice: a search, ArrowDown twice and Enter take the third match ($why)', async ({ picker, placeholder, key, chosen, query, third }) => {
  startMany({ [key]: chosen });
  await search(picker, placeholder, query);
  await expect.poll(active).toMatchObject({ at: 1 });
  await userEvent.keyboard('{ArrowDown}{ArrowDown}');
  await expect.poll(active).toMatchObject({ at: 3 });
  await userEvent.keyboard('{Enter}');
  await expect.poll(() => valueOf(key)).toBe(third);
});

// No row highlighted in the open list: the list is drawn, and the search field names none.
async function highlightsNone() {
  await expect.poll(() => options().elements().length).toBeGreaterThan(0);
  expect(document.querySelector('[data-highlighted]')).toBeNull();
  expect(document.querySelector('[role="combobox"]')!.hasAttribute('aria-activedescendant')).toBe(false);
}

// Each picker opened on a choice, or on none: the highlight starts on the choice (on the first row
// without one, on no row when the choice is not listed), Enter there keeps the choice and reports
// nothing, and the arrow keys move on from it (from no row, ArrowDown goes to the first).
test.each([
  { why: 'a proxy far down', picker: 'Proxy', placeholder: 'Search proxy…', key: 'proxy', chosen: 90, enter: 90, twoDown: 92 },
  { why: 'no proxy', picker: 'Proxy', placeholder: 'Search proxy…', key: 'proxy', chosen: null, enter: null, twoDown: 2 },
  { why: 'a proxy the library does not list (just made)', picker: 'Proxy', placeholder: 'Search proxy…', key: 'proxy', chosen: 500, enter: 500, twoDown: 1, unlisted: true },
  { why: 'a zone near the end', picker: 'Timezone', placeholder: 'Search timezone…', key: 'timezone', chosen: zones.at(-3)!.id, enter: zones.at(-3)!.id, twoDown: zones.at(-1)!.id },
  { why: 'automatic', picker: 'Timezone', placeholder: 'Search timezone…', key: 'timezone', chosen: 'auto', enter: 'auto', twoDown: zones[1].id },
  { why: 'nothing chosen yet: the special row is taken', picker: 'Timezone', placeholder: 'Search timezone…', key: 'timezone', chosen: null, enter: 'auto', twoDown: zones[1].id },
  { why: 'a stored zone outside the list', picker: 'Timezone', placeholder: 'Search timezone…', key: 'timezone', chosen: 'Etc/GMT-3', enter: 'Etc/GMT-3', twoDown: zones[0].id, unlisted: true },
  { why: 'a language near the end', picker: 'Language', placeholder: 'Search language…', key: 'language', chosen: languages.at(-3)!.tag, enter: languages.at(-3)!.tag, twoDown: languages.at(-1)!.tag },
])('$picker on $why: Enter at once gives $enter, ArrowDown twice and Enter $twoDown', async ({ picker, placeholder, key, chosen, enter, twoDown, unlisted }) => {
  const store = new ProfileStore();
  store.proxies = Array.from({ length: 100 }, (_, i) => proxy(i + 1, { name: `proxy-${i + 1}`, host: `h${i + 1}.example` }));
  render(Pickers, { store, [key]: chosen });

  await search(picker, placeholder, '');
  // In view, highlighted, and marked when it is the choice; no row for a choice not listed.
  if (unlisted) await highlightsNone();
  else await expect.poll(active).toMatchObject({ selected: enter === chosen });
  await userEvent.keyboard('{Enter}');
  await expect.element(page.getByPlaceholder(placeholder)).not.toBeInTheDocument();
  expect(valueOf(key)).toBe(enter);
  if (key === 'proxy') expect(reported()).toEqual([]);

  await search(picker, placeholder, '{ArrowDown}{ArrowDown}');
  await userEvent.keyboard('{Enter}');
  await expect.poll(() => valueOf(key)).toBe(twoDown);
});

// The library read again while the list is open, under the same query (a reconnect, another
// window's change): the highlight stays with its option, the special row's too; when that option
// is gone it goes to the choice, else to the first row. Proxies 1 to 100 in that order.
const onTop = (name: string) => (list: Proxy[]) => [proxy(101, { name, host: `${name}.example` }), ...list];
const without = (...ids: number[]) => (list: Proxy[]) => list.filter((p) => !ids.includes(p.id));
test.each([
  { why: 'on the choice, a proxy put on top', chosen: 50, typed: '', reread: onTop('new'), enter: 50, reports: [] },
  { why: 'moved off the choice, a proxy put on top', chosen: 50, typed: '{ArrowDown}{ArrowDown}', reread: onTop('new'), enter: 52, reports: [52] },
  { why: 'on the special row, a proxy put on top', chosen: null, typed: '', reread: onTop('new'), enter: null, reports: [] },
  { why: 'its option gone: on the choice', chosen: 50, typed: '{ArrowDown}{ArrowDown}', reread: without(52), enter: 50, reports: [] },
  { why: 'its option and the choice gone: on the first row', chosen: 50, typed: '{ArrowDown}', reread: without(50, 51), enter: null, reports: [null] },
  { why: 'after a query, a match put on top', chosen: 50, typed: 'h6{ArrowDown}', reread: onTop('h6top'), enter: 60, reports: [60] },
])('the list read again while open, $why: Enter gives $enter', async ({ chosen, typed, reread, enter, reports }) => {
  const store = new ProfileStore();
  store.proxies = Array.from({ length: 100 }, (_, i) => proxy(i + 1, { name: `proxy-${i + 1}`, host: `h${i + 1}.example` }));
  render(Pickers, { store, proxy: chosen });
  await search('Proxy', 'Search proxy…', typed);
  await expect.poll(active).not.toBeNull();
  const next = reread(store.proxies);
  const size = active()!.of + next.length - store.proxies.length;
  store.proxies = next;
  await expect.poll(() => options().elements()[0]?.getAttribute('aria-setsize')).toBe(String(size));
  // Still drawn, marked and in view.
  await expect.poll(active).not.toBeNull();
  await userEvent.keyboard('{Enter}');
  await expect.element(page.getByPlaceholder('Search proxy…')).not.toBeInTheDocument();
  expect(valueOf('proxy')).toBe(enter);
  expect(reported()).toEqual(reports);
});

// The trigger in a box narrower than the choice: the address gives way, then the name's head; its end
// is drawn inside the trigger, and the title holds the whole name and address.
test.each([
  { why: 'the name fits, its address is cut', name: 'Residential FR #2500', cut: [':12500'] },
  { why: 'the name is cut in its middle', name: `Residential FR ${'x'.repeat(53)} #2500`, cut: [':12500', 'x'.repeat(53)] },
])('a long choice on the trigger: $why', async ({ name, cut }) => {
  const store = new ProfileStore();
  const host = `se-fr-residential-pool-${'y'.repeat(23)}.provider.test`;
  store.proxies = [proxy(7, { name, host, port: 12500, country: 'FR' })];
  render(Pickers, { store, proxy: 7 });
  const button = trigger('Proxy').element() as HTMLElement;
  button.style.width = '260px';
  await expect.element(trigger('Proxy')).toHaveAttribute('title', `${name} http://${host}:12500`);
  expect(['Residential', '#2500'].filter((text) => drawnInside(button, text))).toEqual(['Residential', '#2500']);
  expect(cut.filter((text) => drawnInside(button, text))).toEqual([]);
});

// The proxy list is at least 420 px wide, as wide as its trigger when that is wider, and 16 px clear
// of each side of the window.
test.each([
  { window: 1200, trigger: 260, list: 420 },
  { window: 1200, trigger: 600, list: 600 },
  { window: 400, trigger: 260, list: 368 },
])('in a window $window px wide a proxy trigger of $trigger px opens a list of $list px', async ({ window: width, trigger: wide, list }) => {
  await page.viewport(width, 720);
  start();
  (trigger('Proxy').element() as HTMLElement).style.width = `${wide}px`;
  await search('Proxy', 'Search proxy…', '');
  const content = page.getByRole('listbox').element().closest('[data-slot="popover-content"]')!;
  // Polled: the list opens with a zoom.
  await expect
    .poll(() => {
      const box = content.getBoundingClientRect();
      return { width: Math.round(box.width), inside: box.left >= 15.5 && box.right <= width - 15.5 };
    })
    .toEqual({ width: list, inside: true });
});
