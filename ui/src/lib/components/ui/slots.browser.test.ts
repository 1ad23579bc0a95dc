import '../../../app.css';
import { expect, test } from 'vitest';
import { render } from 'vitest-browser-svelte';
import Slots from './testing/Slots.fixture.svelte';

// Styles of one part select on the names of others, so each part must carry its own.
const SLOTS = [
  'badge',
  'card',
  'card-header',
  'card-title',
  'card-description',
  'card-content',
  'label',
  'input',
  'textarea',
  'checkbox',
  'checkbox-indicator',
  'switch',
  'switch-thumb',
  'tabs',
  'tabs-list',
  'tabs-trigger',
  'tabs-content',
  'table-container',
  'table',
  'table-header',
  'table-body',
  'table-row',
  'table-head',
  'table-cell',
  'select-trigger',
  'select-value',
  'select-content',
  'select-item',
  'tooltip-trigger',
  'tooltip-content',
  'dropdown-menu-trigger',
  'dropdown-menu-content',
  'dropdown-menu-label',
  'dropdown-menu-item',
  'dropdown-menu-separator',
  'dropdown-menu-checkbox-item',
  'dropdown-menu-radio-group',
  'dropdown-menu-radio-item',
  'dialog-overlay',
  'dialog-content',
  'dialog-close',
  'dialog-header',
  'dialog-footer',
  'dialog-title',
  'dialog-description',
  'alert-dialog-overlay',
  'alert-dialog-content',
  'alert-dialog-header',
  'alert-dialog-footer',
  'alert-dialog-title',
  'alert-dialog-description',
  'alert-dialog-action',
  'alert-dialog-cancel',
  'popover-trigger',
  'popover-content',
  'progress',
  'progress-indicator',
];

test('every part carries its part name', async () => {
  render(Slots);
  await expect.poll(() => document.querySelector('[data-slot="alert-dialog-content"]')).not.toBeNull();
  const missing = SLOTS.filter((slot) => !document.querySelector(`[data-slot="${slot}"]`));
  expect(missing).toEqual([]);
});
