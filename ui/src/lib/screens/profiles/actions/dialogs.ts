// What the profile dialogs read from their input, apart from their markup.

import { bidi } from '$lib/bidi';
import type { Profile } from '$lib/bindings';
import { hiddenSentence } from './narrowedRun';

export const MAX_COPIES = 50;

// The copies field as a count: rounded, 1 when empty or unreadable, within 1..50.
export function copiesOf(value: unknown): number {
  const n = Math.round(typeof value === 'number' ? value : Number(String(value ?? '').trim() || NaN));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(MAX_COPIES, n);
}

// `hidden`: how many of the profiles the search does not show; the question says so.
export function deleteTexts(profiles: readonly Pick<Profile, 'name'>[], hidden = 0): { title: string; body: string } {
  const more = hiddenSentence(hidden, profiles.length);
  const said = (body: string) => (more === null ? body : `${body} ${more}`);
  if (profiles.length === 1) {
    return {
      title: 'Delete profile',
      body: said(bidi`This permanently deletes “${profiles[0].name}” and all of its browser data. This action cannot be undone.`),
    };
  }
  return {
    title: 'Delete profiles',
    body: said(`This permanently deletes ${profiles.length} profiles and all of their browser data. This action cannot be undone.`),
  };
}
