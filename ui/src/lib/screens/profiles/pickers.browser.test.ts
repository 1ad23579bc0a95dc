import '../../../app.css';
import { expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import Pickers from './testing/Pickers.fixture.svelte';
import { languageList, timezoneList } from './pickerLists';
import { checkResult, proxy } from '$lib/testing/records';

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

// Each picker opened on a choice far down its list: the choice is drawn and scrolled into view, the
// highlight starts on the first row, the arrow keys move it and Enter takes the highlighted row.
test.each([
  { picker: 'Proxy', placeholder: 'Search proxy…', key: 'proxy', chosen: 90, third: 2, special: null },
  { picker: 'Timezone', placeholder: 'Search timezone…', key: 'timezone', chosen: timezoneList().at(-1)!.id, third: timezoneList()[1].id, special: 'auto' },
  { picker: 'Language', placeholder: 'Search language…', key: 'language', chosen: languageList().at(-1)!.tag, third: languageList()[1].tag, special: 'auto' },
])('$picker: opens on its choice; ArrowDown twice and Enter picks the third row, Enter at once the special one', async ({ picker, placeholder, key, chosen, third, special }) => {
  const store = new ProfileStore();
  store.proxies = Array.from({ length: 100 }, (_, i) => proxy(i + 1, { name: `proxy-${i + 1}`, host: `h${i + 1}.example` }));
  render(Pickers, { store, [key]: chosen });
  const value = () => JSON.parse(values().element().textContent!)[key];

  await search(picker, placeholder, '');
  const list = page.getByRole('listbox').element();
  const row = page.getByRole('option', { selected: true }).element();
  await expect.poll(() => {
    const [box, rect] = [list.getBoundingClientRect(), row.getBoundingClientRect()];
    return rect.top >= box.top && rect.bottom <= box.bottom;
  }).toBe(true);
  expect(options().elements()[0].hasAttribute('data-highlighted')).toBe(true);
  await userEvent.keyboard('{Enter}');
  await expect.poll(value).toBe(special);

  await search(picker, placeholder, '{ArrowDown}{ArrowDown}');
  expect(options().elements()[2].hasAttribute('data-highlighted')).toBe(true);
  await userEvent.keyboard('{Enter}');
  await expect.poll(value).toBe(third);
});
