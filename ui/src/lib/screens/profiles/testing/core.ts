// The core's answers for a Profiles screen test: every list a refresh loads,
// with the given records and nothing running unless told.

import type { Profile, Proxy, ProfileTagLink, Status, Tag } from '$lib/bindings';
import { fakeCore, type FakeCore } from '$lib/testing/fakeCore';

export type CoreData = {
  profiles?: Profile[] | (() => Profile[]);
  running?: number[];
  tags?: Tag[];
  statuses?: Status[];
  links?: ProfileTagLink[];
  proxies?: Proxy[];
};

export function profilesCore(data: CoreData = {}): FakeCore {
  return fakeCore({
    profiles_list: data.profiles ?? [],
    profiles_running: (data.running ?? []).map((id) => ({ id, port: 9222, started_at: 1 })),
    binary_status: { found: true, path: '/usr/bin/engine' },
    tags_list: data.tags ?? [],
    statuses_list: data.statuses ?? [],
    profile_tags_all: data.links ?? [],
    proxies_list: data.proxies ?? [],
    proxy_usage: [],
    track: null,
  });
}
