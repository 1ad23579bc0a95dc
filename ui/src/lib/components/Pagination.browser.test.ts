import '../../app.css';
import { expect, test, vi } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import Pagination from './Pagination.svelte';

const NAV = ['First page', 'Previous page', 'Next page', 'Last page'];

function mount(at: { pageIndex: number; pageCount: number }) {
  const calls = { onFirst: vi.fn(), onPrev: vi.fn(), onNext: vi.fn(), onLast: vi.fn(), onPageSize: vi.fn() };
  render(Pagination, { ...at, pageSize: 50, total: 120, rangeStart: 51, rangeEnd: 100, ...calls });
  return calls;
}

test.each([
  { pageIndex: 0, pageCount: 1, enabled: [], why: 'the only page has nowhere to go' },
  { pageIndex: 0, pageCount: 3, enabled: ['Next page', 'Last page'], why: 'the first page cannot go back' },
  { pageIndex: 1, pageCount: 3, enabled: NAV, why: 'a middle page goes both ways' },
  { pageIndex: 2, pageCount: 3, enabled: ['First page', 'Previous page'], why: 'the last page cannot go on' },
])('$why', async ({ pageIndex, pageCount, enabled }) => {
  mount({ pageIndex, pageCount });
  await expect.element(page.getByText(`Page ${pageIndex + 1} of ${pageCount}`)).toBeVisible();
  for (const name of NAV) {
    const button = page.getByRole('button', { name });
    if (enabled.includes(name)) await expect.element(button).toBeEnabled();
    else await expect.element(button).toBeDisabled();
  }
});

test('the buttons call their callbacks and the range reads with an en dash', async () => {
  const calls = mount({ pageIndex: 1, pageCount: 3 });
  await expect.element(page.getByText('51–100 of 120')).toBeVisible();
  await page.getByRole('button', { name: 'Previous page' }).click();
  await page.getByRole('button', { name: 'Last page' }).click();
  expect(calls.onPrev).toHaveBeenCalledOnce();
  expect(calls.onLast).toHaveBeenCalledOnce();
  expect(calls.onNext).not.toHaveBeenCalled();
});

test('the page-size menu marks the current size and passes on the chosen one', async () => {
  const { onPageSize } = mount({ pageIndex: 0, pageCount: 1 });
  await page.getByRole('button', { name: '50' }).click();
  await expect.element(page.getByRole('menuitemcheckbox', { name: '50' })).toHaveAttribute('aria-checked', 'true');
  await expect.element(page.getByRole('menuitemcheckbox', { name: '25' })).toHaveAttribute('aria-checked', 'false');
  await page.getByRole('menuitemcheckbox', { name: '200' }).click();
  expect(onPageSize).toHaveBeenCalledExactlyOnceWith(200);
  await expect.element(page.getByRole('menu')).not.toBeInTheDocument();
});
