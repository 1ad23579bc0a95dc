// A successful check names the exit country: a library proxy without a
// country gets it. The library is read again first and only fields read now
// are sent back, so an edit made while the check ran (a new password, a
// country chosen by hand) is never overwritten with what the row held before.

import { api } from './api';
import type { Proxy, ProxyCheckResult } from './bindings';
import { normalizeCountry } from './countries';

export type FillCandidate = { proxy: Pick<Proxy, 'id' | 'country'>; result: ProxyCheckResult | null };

function detected(c: FillCandidate): string | null {
  if (!c.result?.ok || c.proxy.country) return null;
  return normalizeCountry(c.result.country_code);
}

// The records the core answered for the proxies it updated; a failure anywhere is silent.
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
      const saved = await api.proxyUpdate(proxy.id, {
        name: proxy.name,
        scheme: proxy.scheme,
        host: proxy.host,
        port: proxy.port,
        username: proxy.username,
        password: proxy.password,
        rotate_url: proxy.rotate_url,
        country: code,
      });
      updated.push(saved);
    } catch {
      // A failed fill changes nothing and says nothing.
    }
  }
  return updated;
}
