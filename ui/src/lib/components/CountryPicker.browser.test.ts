import '../../app.css';
import { expect, test, vi } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { activeOption as active } from '$lib/testing/activeOption';
import PickerInDialog from './testing/PickerInDialog.fixture.svelte';

const trigger = () => page.getByRole('button', { name: 'Country', exact: true });
const search = () => page.getByPlaceholder('Search country or code…');
const shownValue = () => page.getByTestId('value');

async function openAndType(text: string) {
  await trigger().click();
  await expect.element(search()).toHaveFocus();
  await userEvent.keyboard(text);
}

test.each([
  { query: 'germ', value: 'DE', why: 'the first match is taken' },
  { query: 'cote', value: 'CI', why: 'diacritics are folded' },
  { query: 'ger{ArrowDown}', value: 'DE', why: 'the row the arrow keys moved to is taken (Algeria leads)' },
  { query: 'us', value: 'AU', why: 'table order decides, not the code match: Australia leads' },
])('Enter after "$query" takes $value and never submits the dialog: $why', async ({ query, value }) => {
  const onSubmit = vi.fn();
  render(PickerInDialog, { onSubmit });
  await openAndType(query);
  await userEvent.keyboard('{Enter}');
  await expect.element(shownValue()).toHaveTextContent(value);
  await expect.element(search()).not.toBeInTheDocument();
  expect(onSubmit).not.toHaveBeenCalled();
});

test('Enter without a match keeps the picker open and the dialog unsubmitted', async () => {
  const onSubmit = vi.fn();
  render(PickerInDialog, { onSubmit, value: 'FR' });
  await openAndType('zz');
  await expect.element(page.getByText('No country found.')).toBeVisible();
  await userEvent.keyboard('{Enter}');
  await expect.element(search()).toBeVisible();
  await expect.element(shownValue()).toHaveTextContent('FR');
  expect(onSubmit).not.toHaveBeenCalled();
});

test('each opening starts with an empty search', async () => {
  render(PickerInDialog, { onSubmit: vi.fn() });
  await openAndType('zz');
  await userEvent.keyboard('{Escape}');
  await expect.element(search()).not.toBeInTheDocument();
  await trigger().click();
  await expect.element(search()).toHaveValue('');
  await expect.element(page.getByRole('option', { name: /Afghanistan/ })).toBeVisible();
});

test('clicking a row takes its code', async () => {
  render(PickerInDialog, { onSubmit: vi.fn() });
  await openAndType('japan');
  await page.getByRole('option', { name: /Japan/ }).click();
  await expect.element(shownValue()).toHaveTextContent('JP');
});

test('a value outside the table shows its raw code and can be cleared without opening the list', async () => {
  render(PickerInDialog, { onSubmit: vi.fn(), value: 'XK' });
  await expect.element(trigger()).toHaveTextContent('🇽🇰 XK XK');
  await page.getByRole('button', { name: 'Clear country' }).click();
  await expect.element(shownValue()).toHaveTextContent('none');
  await expect.element(trigger()).toHaveTextContent('Select country…');
  expect(search().query()).toBeNull();
});

test.each([
  { value: 'FR', highlight: 'France', selected: true, enter: 'FR', why: 'the choice is kept' },
  { value: 'ZW', highlight: 'Zimbabwe', selected: true, enter: 'ZW', why: 'the last entry, far past the first rows drawn, is kept' },
  { value: null, highlight: 'Afghanistan', selected: false, enter: 'AF', why: 'without a choice the first entry is taken' },
  { value: 'XK', highlight: null, selected: false, enter: 'XK', why: 'a code outside the table opens on no row and is kept' },
])('opened on $value, the highlight starts on $highlight and Enter at once gives $enter: $why', async ({ value, highlight, selected, enter }) => {
  const onSubmit = vi.fn();
  render(PickerInDialog, { onSubmit, value });
  await trigger().click();
  await expect.element(search()).toHaveFocus();
  if (highlight === null) {
    await expect.element(page.getByRole('option', { name: /Afghanistan/ })).toBeVisible();
    expect(document.querySelector('[data-highlighted]')).toBeNull();
  } else {
    await expect.poll(active).toMatchObject({ selected });
    expect(active()!.text).toContain(highlight);
  }
  expect(document.querySelectorAll('[role="option"]').length).toBeLessThanOrEqual(100);
  await userEvent.keyboard('{Enter}');
  await expect.element(search()).not.toBeInTheDocument();
  await expect.element(shownValue()).toHaveTextContent(enter);
  expect(onSubmit).not.toHaveBeenCalled();
});

test('a search from a far choice: ArrowDown twice and Enter take the third match', async () => {
  render(PickerInDialog, { onSubmit: vi.fn(), value: 'ZW' });
  // Australia, Austria, Belarus: the entries whose name or code holds "us", in table order.
  await openAndType('us');
  await expect.poll(active).toMatchObject({ at: 1 });
  await userEvent.keyboard('{ArrowDown}{ArrowDown}');
  await expect.poll(active).toMatchObject({ at: 3 });
  await userEvent.keyboard('{Enter}');
  await expect.element(shownValue()).toHaveTextContent('BY');
});
