import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { ShortcutRegistry } from './shortcuts.svelte';

const KEY = 'duradavuzida:shortcuts';
let store: Map<string, string>;

beforeEach(() => {
  store = new Map();
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
  });
});

afterEach(() => vi.unstubAllGlobals());

test.each([
  { stored: '{"submit-dialog":"Alt+Enter"}', keys: 'Alt+Enter', why: 'a stored binding replaces the default' },
  { stored: '{"other":"x"}', keys: 'Enter', why: 'bindings of other ids leave the default' },
  { stored: 'not json', keys: 'Enter', why: 'unreadable text gives no overrides' },
  { stored: '["Alt+Enter"]', keys: 'Enter', why: 'an array is not a binding table' },
  { stored: 'null', keys: 'Enter', why: 'null is not a binding table' },
  { stored: '{"submit-dialog":42}', keys: 'Enter', why: 'a number is not a binding' },
  { stored: '{"submit-dialog":"Alt+Enter","submit-dialog-force":""}', keys: 'Enter', why: 'an empty binding spoils the table' },
])('stored $stored: $why', ({ stored, keys }) => {
  store.set(KEY, stored);
  const registry = new ShortcutRegistry();
  expect(registry.keysFor('submit-dialog')).toBe(keys);
});

test('setKeys and reset store only the changed bindings', () => {
  const registry = new ShortcutRegistry();
  registry.setKeys('submit-dialog', 'Alt+Enter');
  registry.setKeys('submit-dialog-force', 'Alt+s');
  expect(JSON.parse(store.get(KEY)!)).toEqual({ 'submit-dialog': 'Alt+Enter', 'submit-dialog-force': 'Alt+s' });
  registry.reset('submit-dialog');
  expect(JSON.parse(store.get(KEY)!)).toEqual({ 'submit-dialog-force': 'Alt+s' });
  expect(registry.keysFor('submit-dialog')).toBe('Enter');
  expect(registry.keysFor('unknown')).toBeNull();
});
