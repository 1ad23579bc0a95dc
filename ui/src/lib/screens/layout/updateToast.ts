// The start-up update check: silent when it fails, a toast that stays when it finds something.

import { toast } from 'svelte-sonner';
import { errorText, type Update } from '$lib/api';
import type { UpdaterStore } from '$lib/stores/updater.svelte';

export async function checkOnStart(store: UpdaterStore): Promise<void> {
  await store.loadCurrent();
  const update = await store.check({ silent: true });
  if (update) offerUpdate(store, update);
}

// The toast stays until closed, over a corner of the screen: long notes are for Settings to show.
// Its title is one short line whatever version the feed names.
const TOAST_NOTE_LINES = 3;
const TOAST_NOTE_CHARS = 200;
const TOAST_VERSION_CHARS = 40;

function clamped(text: string, lines: number, chars: number): string {
  const lead = text.split('\n').slice(0, lines).join('\n').slice(0, chars).trimEnd();
  return lead.length < text.trimEnd().length ? `${lead}…` : lead;
}

export function notesLead(body: string): string {
  return clamped(body, TOAST_NOTE_LINES, TOAST_NOTE_CHARS);
}

export function updateTitle(version: string | undefined): string {
  return `Update available — v${clamped(version ?? '', 1, TOAST_VERSION_CHARS)}`;
}

export function offerUpdate(store: UpdaterStore, update: Update): void {
  toast(updateTitle(update.version), {
    description: update.body ? notesLead(update.body) : undefined,
    duration: Number.POSITIVE_INFINITY,
    action: { label: 'Update', onClick: () => void installWithToasts(store) },
  });
}

// Used by the update toast and the Settings screen. The toast outlives checks made since it was shown:
// the store may hold no update any more by the time it is used.
export async function installWithToasts(store: UpdaterStore): Promise<void> {
  const id = toast.loading('Downloading update…');
  try {
    if (await store.downloadAndInstall()) toast.success('Update installed — restarting…', { id });
    else toast.error('No update to install — check again in Settings.', { id });
  } catch (failure) {
    toast.error(errorText(failure), { id });
  }
}
