// The proxy actions every place offers (check, rotate, rotate then check), with what differs between
// places passed in. A check of a proxy that is already being checked joins that check, whoever asked.

import { toast } from 'svelte-sonner';
import { api, errorText } from './api';
import type { ProxyCheckInput, ProxyCheckResult } from './bindings';
import { localFailure, withoutSecrets } from './proxyCheck';

const running = new Map<string, Promise<ProxyCheckResult>>();

const checkKey = (i: ProxyCheckInput) => JSON.stringify([i.proxy_id, i.scheme, i.host, i.port, i.username, i.password]);

// A result whose texts hold no password as a credential; a failed command becomes a failed result.
export async function checkProxy(input: ProxyCheckInput): Promise<ProxyCheckResult> {
  const key = checkKey(input);
  let check = running.get(key);
  if (!check) {
    check = api.checkProxy(input).then(
      (r) => (r.ok || !r.message ? r : { ...r, message: withoutSecrets(r.message, [input.password]) }),
      (e) => localFailure(withoutSecrets(errorText(e), [input.password])),
    );
    running.set(key, check);
    void check.finally(() => running.delete(key));
  }
  return check;
}

// Each `ask` makes the asks before it stale, and so does `drop` (a close, a retype, another choice):
// an answer acts only while its ask is current.
export class Asks {
  #n = 0;
  ask(): () => boolean {
    const n = ++this.#n;
    return () => n === this.#n;
  }
  drop(): void {
    this.#n++;
  }
}

export type RotateOptions = {
  // The secrets an error text may repeat.
  secrets?: readonly (string | null | undefined)[];
  // Runs after a rotation that succeeded, before the rotation counts as done.
  then?: () => Promise<unknown>;
};

// Rotates the exit IP behind a toast; true when the rotation succeeded.
export async function rotateIp(url: string, options: RotateOptions = {}): Promise<boolean> {
  const id = toast.loading('Rotating IP…');
  const secrets = options.secrets ?? [];
  try {
    const answer = await api.proxyRotateIp(url);
    toast.success(withoutSecrets(answer ? `IP rotated — ${answer}` : 'IP rotated', secrets), { id });
  } catch (e) {
    toast.error(withoutSecrets(errorText(e), secrets), { id });
    return false;
  }
  await options.then?.();
  return true;
}
