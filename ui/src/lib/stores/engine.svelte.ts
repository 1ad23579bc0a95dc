// The engine install's state, one per document and handed down by context
// rather than kept by the banner: a banner mounted while an install runs shows
// its progress at once, and a click there cannot start a second install.

import { createContext } from 'svelte';
import { api, errorText, events } from '$lib/api';
import type { EngineProgress } from '$lib/bindings';

export class EngineInstall {
  downloading = $state(false);
  progress = $state.raw<EngineProgress | null>(null);
  error = $state<string | null>(null);

  // Progress events come as fast as the download reads; only the newest of a frame is drawn.
  #pending: EngineProgress | null = null;
  #frameAsked = false;

  // Installs the engine unless an install is in flight; `onDone` runs after a success.
  async install(onDone?: () => void | Promise<void>): Promise<void> {
    if (this.downloading) return;
    this.downloading = true;
    this.error = null;
    this.#pending = null;
    this.progress = { stage: 'downloading', downloaded: 0, total: 0 };
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await events.engineProgress.listen((e) => this.#queue(e.payload));
      await api.engineEnsure();
      await onDone?.();
    } catch (e) {
      this.error = errorText(e);
    } finally {
      unlisten?.();
      this.#pending = null;
      this.downloading = false;
      this.progress = null;
    }
  }

  #queue(progress: EngineProgress): void {
    this.#pending = progress;
    if (this.#frameAsked) return;
    this.#frameAsked = true;
    nextFrame(() => {
      this.#frameAsked = false;
      if (this.#pending && this.downloading) this.progress = this.#pending;
      this.#pending = null;
    });
  }
}

function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else setTimeout(fn, 16);
}

const [getEngineInstallContext, setEngineInstallContext] = createContext<EngineInstall>();
export { getEngineInstallContext, setEngineInstallContext };

const STAGE_LABELS: Record<string, string> = {
  downloading: 'Downloading engine',
  verifying: 'Verifying checksum',
  extracting: 'Installing',
  done: 'Done',
};

export const stageLabel = (stage: string): string => STAGE_LABELS[stage] ?? 'Working';

export const mebibytes = (bytes: number): string => `${(bytes / 1_048_576).toFixed(1)} MB`;

// None while the total is unknown.
export function percentOf(p: EngineProgress): number | null {
  if (p.total <= 0) return null;
  return Math.min(100, Math.round((p.downloaded / p.total) * 100));
}
