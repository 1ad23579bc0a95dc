// Small records for the interface's tests: defaults for every field, so a
// case names only what it is about.

import type { Profile, Proxy, ProxyCheckResult, Status, Tag } from '$lib/bindings';

export function profile(id: number, fields: Partial<Profile> = {}): Profile {
  return {
    id,
    uuid: `p-${id}`,
    version: 1,
    name: `profile ${id}`,
    fingerprint_seed: 10000 + id,
    proxy_id: null,
    timezone: null,
    locale: null,
    webrtc_mode: 'real',
    webrtc_ip: null,
    window_w: 1280,
    window_h: 800,
    created_at: 1_700_000_000,
    updated_at: 1_700_000_000,
    position: id,
    notes: null,
    account_login: null,
    account_platform: null,
    status_id: null,
    account_password: null,
    languages: null,
    geo_timezone: null,
    user_agent: null,
    account_token: null,
    mcp_enabled: false,
    ...fields,
  };
}

export function proxy(id: number, fields: Partial<Proxy> = {}): Proxy {
  return {
    id,
    uuid: `x-${id}`,
    version: 1,
    name: `proxy ${id}`,
    scheme: 'http',
    host: `10.0.0.${id}`,
    port: 8000 + id,
    username: null,
    password: null,
    rotate_url: null,
    position: id,
    created_at: 1_700_000_000,
    updated_at: 1_700_000_000,
    country: null,
    last_check_result: null,
    last_check_at: null,
    ...fields,
  };
}

export const tag = (id: number, name: string, color = '#3366ff'): Tag => ({
  id,
  uuid: `t-${id}`,
  version: 1,
  name,
  color,
  created_at: 1_700_000_000,
  updated_at: 1_700_000_000,
});

export const status = (id: number, name: string, color = '#22aa55'): Status => ({
  id,
  uuid: `s-${id}`,
  version: 1,
  name,
  color,
  position: id,
  created_at: 1_700_000_000,
  updated_at: 1_700_000_000,
});

export function checkResult(fields: Partial<ProxyCheckResult> = {}): ProxyCheckResult {
  return {
    ok: true,
    message: null,
    ip: '203.0.113.7',
    ip_type: 'IPv4',
    country: 'Germany',
    country_code: 'DE',
    region: null,
    city: 'Berlin',
    flag_emoji: null,
    isp: 'Example ISP',
    org: null,
    asn: 64500,
    timezone: 'Europe/Berlin',
    latitude: null,
    longitude: null,
    ...fields,
  };
}
