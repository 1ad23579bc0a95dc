import { flushSync } from 'svelte';
import { expect, test } from 'vitest';
import { resetOnOpen } from './resetOnOpen.svelte';

test('a dialog is filled on each opening only, and sees every opening and close once', () => {
  const seen: string[] = [];
  let open = $state(false);
  let stored = $state('first');
  let field = '';
  const stop = $effect.root(() => {
    resetOnOpen(
      () => open,
      () => {
        field = stored;
        seen.push('reset');
      },
      { changed: () => seen.push('changed'), closed: () => seen.push('closed') },
    );
  });
  try {
    flushSync();
    expect(seen, 'mounted closed').toEqual([]);

    open = true;
    flushSync();
    expect(field).toBe('first');

    field = 'typed';
    stored = 'refreshed';
    flushSync();
    expect(field, 'a record refreshed under the open dialog').toBe('typed');

    open = false;
    flushSync();
    open = true;
    flushSync();
    expect(field, 'the next opening reads the record again').toBe('refreshed');
    expect(seen).toEqual(['changed', 'reset', 'changed', 'closed', 'changed', 'reset']);
  } finally {
    stop();
  }
});
