// The proxy actions every place offers (check, rotate, rotate then check, the country fill), with what
// differs between places passed in. A check of a proxy that is already being checked joins that check,
// whoever asked, unless the proxy's IP was rotated since that check began: a check asked after a
// rotation's answer is a new check.

import { toast } from 'svelte-sonner';
import { api, errorText } from './api';
import { bidi } from './bidi';
import type { Proxy, ProxyCheckInput, ProxyCheckResult } from './bindings';
import { normalizeCountry } from './countries';
import { localFailure, ROTATION_TEXT_CHARS, withoutSecrets, type Secret } from './proxyCheck';

// Per proxy and credentials, the check in flight: the command as sent, and its answer as the dialogs take it.
type Running = { input: ProxyCheckInput; sent: Promise<ProxyCheckResult>; answer: Promise<ProxyCheckResult> };
const running = new Map<string, Running>();

const checkKey = (i: ProxyCheckInput) => JSON.stringify([i.proxy_id, i.scheme, i.host, i.port, i.username, i.password]);

function join(input: ProxyCheckInput): Running {
  const key = checkKey(input);
  let check = running.get(key);
  if (!check) {
    const sent = api.checkProxy(input);
    const answer = sent.then(
      (r) => (r.ok || !r.message ? r : { ...r, message: withoutSecrets(r.message, [input]) }),
      (e) => localFailure(withoutSecrets(errorText(e), [input])),
    );
    const made: Running = { input, sent, answer };
    check = made;
    running.set(key, made);
    // A newer check of the key may stand in the map by now.
    void answer.finally(() => running.get(key) === made && running.delete(key));
  }
  return check;
}

// The proxy a rotation rotated: a library proxy by its id, any other by its address.
export type Rotated = { id?: number | null; host: string; port: number };

// Checks of the rotated proxy still in flight began before its new IP: later asks do not join them
// (their own askers still get their answers).
function rotated(proxy: Rotated): void {
  for (const [key, check] of running) {
    const i = check.input;
    const same = proxy.id != null ? i.proxy_id === proxy.id : i.host === proxy.host && i.port === proxy.port;
    if (same) running.delete(key);
  }
}

// A result whose texts hold no password as a credential; a failed command becomes a failed result.
export function checkProxy(input: ProxyCheckInput): Promise<ProxyCheckResult> {
  return join(input).answer;
}

// The same joined check for a place that shows a failed command its own way: the command's own
// result, or its rejection.
export function joinCheck(input: ProxyCheckInput): Promise<ProxyCheckResult> {
  return join(input).sent;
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

// The link a rotation calls; a link of spaces is none.
export function rotationLink(proxy: Pick<Proxy, 'rotate_url'> | null | undefined): string | null {
  const link = proxy?.rotate_url?.trim() ?? '';
  return link === '' ? null : link;
}

export type RotateOptions = {
  // The item the toasts name: "Rotating <loading>…", then "<name>: " before the outcome.
  name?: string;
  loading?: string;
  // The credentials a rotation's text may repeat.
  secrets?: readonly Secret[];
  // The proxy rotated, whose checks begun before the rotation's answer no later check joins.
  proxy?: Rotated | null;
  // Runs after a rotation that succeeded, before the rotation counts as done (a check, a country fill).
  // When it fails, its error replaces the rotation's toast.
  then?: () => Promise<unknown>;
};

// A rotation's answer or error as the core cut it, masked: one that reached the cut may end inside a secret.
export function rotationText(text: string, secrets: readonly Secret[]): string {
  return withoutSecrets(text, secrets, { cut: [...text].length >= ROTATION_TEXT_CHARS });
}

// Rotates the exit IP behind a toast; true when the rotation succeeded.
export async function rotateIp(url: string, options: RotateOptions = {}): Promise<boolean> {
  const id = toast.loading(bidi`Rotating ${options.loading ?? 'IP'}…`);
  const secrets = options.secrets ?? [];
  const named = (text: string) => withoutSecrets(options.name === undefined ? text : bidi`${options.name}: ${text}`, secrets);
  try {
    const answer = await api.proxyRotateIp(url);
    if (options.proxy) rotated(options.proxy);
    toast.success(named(answer ? `IP rotated — ${rotationText(answer, secrets)}` : 'IP rotated'), { id });
  } catch (e) {
    toast.error(named(rotationText(errorText(e), secrets)), { id });
    return false;
  }
  try {
    await options.then?.();
  } catch (e) {
    toast.error(named(errorText(e)), { id });
  }
  return true;
}

export type FillCandidate = { proxy: Pick<Proxy, 'id' | 'country'>; result: ProxyCheckResult | null };

function detected(c: FillCandidate): string | null {
  if (!c.result?.ok || c.proxy.country) return null;
  return normalizeCountry(c.result.country_code);
}

// A successful check names the exit country: a library proxy without a country gets it. The library is
// read again first and only fields read now are sent back, so an edit made while the check ran (a new
// password, a country chosen by hand) is never overwritten with what the row held before. Resolves to
// the records the core answered for the proxies it updated; a failure anywhere is silent.
export async function fillCountries(candidates: readonly FillCandidate[]): Promise<Proxy[]> {
  const wanted = new Map<number, string>();
  for (const c of candidates) {
    const code = detected(c);
    if (code) wanted.set(c.proxy.id, code);
  }
  if (wanted.size === 0) return [];
  let library: Proxy[];
  try {
    library = await api.proxies();
  } catch {
    return [];
  }
  const updated: Proxy[] = [];
  for (const proxy of library) {
    const code = wanted.get(proxy.id);
    if (!code || proxy.country) continue;
    try {
      updated.push(
        await api.proxyUpdate(proxy.id, {
          name: proxy.name,
          scheme: proxy.scheme,
          host: proxy.host,
          port: proxy.port,
          username: proxy.username,
          password: proxy.password,
          rotate_url: proxy.rotate_url,
          country: code,
        }),
      );
    } catch {
      // A failed fill changes nothing and says nothing.
    }
  }
  return updated;
}
