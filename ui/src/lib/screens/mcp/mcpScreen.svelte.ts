// The MCP screen's state while it is shown: what the core last said about the agent integration,
// and the one busy flag its actions share. Nothing outlives the screen.

import { toast } from 'svelte-sonner';
import { api, errorText } from '$lib/api';
import type { McpPreflight, McpProfileStatus } from '$lib/bindings';

export class McpScreen {
  preflight = $state.raw<McpPreflight | null>(null);
  profiles = $state.raw<McpProfileStatus[]>([]);
  busy = $state(false);

  enabled = $derived(this.preflight?.enabled ?? false);
  source = $derived(this.preflight?.src ?? null);

  #running: Promise<void> | null = null;
  // At most one load waits behind the running one; it reports its failure when any request for it did.
  #waiting: { report: boolean } | null = null;
  #failureShown = false;

  // Loads one at a time. A load an event asked for reports a failure only when no failure has been
  // reported since the last success: a burst of events must not bury the screen in toasts.
  load({ fromEvent = false }: { fromEvent?: boolean } = {}): Promise<void> {
    const report = !fromEvent;
    if (this.#running) {
      this.#waiting = { report: (this.#waiting?.report ?? false) || report };
      return this.#running;
    }
    this.#running = this.#drain({ report }).finally(() => {
      this.#running = null;
    });
    return this.#running;
  }

  async #drain(first: { report: boolean }): Promise<void> {
    let next: { report: boolean } | null = first;
    while (next) {
      await this.#loadOnce(next.report);
      next = this.#waiting;
      this.#waiting = null;
    }
  }

  async #loadOnce(report: boolean): Promise<void> {
    try {
      const [preflight, profiles] = await Promise.all([api.mcpPreflight(), api.mcpStatus()]);
      this.preflight = preflight;
      this.profiles = profiles;
      this.#failureShown = false;
    } catch (failure) {
      if (report || !this.#failureShown) toast.error(errorText(failure));
      this.#failureShown = true;
    }
  }

  async setEnabled(enabled: boolean): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await api.mcpSetEnabled(enabled);
      toast.success(enabled ? 'Vorne Ads Server enabled' : 'Vorne Ads Server disabled');
    } catch (failure) {
      toast.error(errorText(failure));
    }
    // Either way the switch shows what the core holds now.
    await this.load();
    this.busy = false;
  }

  async configure(): Promise<void> {
    const preflight = this.preflight;
    if (!preflight || this.busy) return;
    this.busy = true;
    try {
      const result = await api.mcpSetup(preflight.claude, preflight.desktop_config);
      if (result.code_error) toast.error(`Claude Code: ${result.code_error}`);
      if (result.desktop_error) toast.error(`Claude Desktop: ${result.desktop_error}`);
      if (result.code_ok || result.desktop_ok) {
        toast.success(
          result.needs_restart ? 'Configured Claude — restart Claude Desktop to apply' : 'Configured Claude Code',
        );
      } else if (!result.code_error && !result.desktop_error) {
        toast.error('Nothing to configure — Claude Code/Desktop not found');
      }
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      this.busy = false;
    }
  }

  async refresh(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    await this.load();
    this.busy = false;
  }
}
