// Everything the interface knows about updates of the application itself, and the check, the
// download with installation and the restart. One per document, handed down by context: the
// start-up check of the root layout and the Settings screen read the same one.

import { createContext } from 'svelte';
import { errorText, plugins, type DownloadEvent, type Update } from '$lib/api';
import { Channel } from '$lib/bridge';

export class UpdaterStore {
  current = $state('');
  checking = $state(false);
  downloading = $state(false);
  progress = $state<number | null>(null);
  available = $state.raw<Update | null>(null);
  lastError = $state<string | null>(null);
  lastCheckedAt = $state<number | null>(null);

  #install: Promise<boolean> | null = null;

  async loadCurrent(): Promise<void> {
    try {
      this.current = await plugins.appVersion();
    } catch {
      // The Settings screen shows "—" for a version it could not read.
    }
  }

  async check({ silent = false }: { silent?: boolean } = {}): Promise<Update | null> {
    this.checking = true;
    this.lastError = null;
    try {
      const found = await plugins.updaterCheck();
      this.available = found ?? null;
      this.lastCheckedAt = Date.now();
      return this.available;
    } catch (failure) {
      this.lastError = errorText(failure);
      if (!silent) throw failure;
      return null;
    } finally {
      this.checking = false;
    }
  }

  // Installs `update` (the one found last by default) and restarts; resolves to false when there
  // was nothing to install. A request while an install runs joins it.
  downloadAndInstall(update: Update | null = this.available): Promise<boolean> {
    if (this.#install) return this.#install;
    if (!update) return Promise.resolve(false);
    this.#install = this.#run(update).finally(() => {
      this.#install = null;
    });
    return this.#install;
  }

  async #run(update: Update): Promise<boolean> {
    this.downloading = true;
    this.progress = 0;
    let total = 0;
    let downloaded = 0;
    const onEvent = new Channel<DownloadEvent>((e) => {
      if (e.event === 'Started') {
        total = e.data?.contentLength ?? 0;
        this.progress = total !== 0 ? 0 : null;
      } else if (e.event === 'Progress') {
        downloaded += e.data.chunkLength;
        this.progress = total !== 0 ? downloaded / total : null;
      } else if (e.event === 'Finished') {
        this.progress = 1;
      }
    });
    try {
      await plugins.updaterDownloadAndInstall(update.rid, onEvent);
      await plugins.processRestart();
      return true;
    } catch (failure) {
      this.lastError = errorText(failure);
      throw failure;
    } finally {
      onEvent.close();
      this.downloading = false;
    }
  }
}

const [getUpdaterStoreContext, setUpdaterStoreContext] = createContext<UpdaterStore>();
export { getUpdaterStoreContext, setUpdaterStoreContext };
