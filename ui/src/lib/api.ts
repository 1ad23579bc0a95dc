// The one door from the screens to the core: every command through `api`,
// every event subscription through `subscribe`, every analytics event through
// `tracker`. A failed command rejects with an `ApiError`; screens show it with
// `errorText` and never branch on its code.

import {
  commandBindings as c,
  events,
  type CommandResult,
  type EventOps,
  type ProfileImportItem,
  type ProfileInput,
  type ProxyCheckInput,
  type ProxyInput,
} from './bindings';

export { events };

// Shown where a failure carries no text of its own, so a toast never ends in a blank.
export const UNKNOWN_ERROR_TEXT = 'Unknown error';

export class ApiError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
  }
}

function textOf(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function messageOf(value: unknown): string | null {
  if (typeof value !== 'object' || value === null) return null;
  return textOf((value as { message?: unknown }).message);
}

// The core's refusals are {code, message}; the framework's own (a call that
// never reached a command) are plain text, and anything odder still becomes an
// ApiError with readable text.
export function unwrap<T>(result: CommandResult<T>): T {
  if (result.status === 'ok') return result.data;
  const error: unknown = result.error;
  if (typeof error === 'string') return failWith('internal', textOf(error));
  const code = typeof error === 'object' && error !== null ? textOf((error as { code?: unknown }).code) : null;
  return failWith(code ?? 'internal', messageOf(error));
}

function failWith(code: string, message: string | null): never {
  throw new ApiError(code, message ?? UNKNOWN_ERROR_TEXT);
}

export function errorText(failure: unknown): string {
  const message = messageOf(failure);
  if (message !== null) return message;
  if (typeof failure === 'object' || failure === null || failure === undefined || failure === '') {
    return UNKNOWN_ERROR_TEXT;
  }
  return String(failure);
}

// A props object that cannot be written as JSON (a cycle, a bigint) is sent as none.
function propsText(props: object | null | undefined): string | null {
  if (props === null || props === undefined) return null;
  try {
    return JSON.stringify(props) ?? null;
  } catch {
    return null;
  }
}

async function w<T>(call: Promise<CommandResult<T>>): Promise<T> {
  return unwrap(await call);
}

export const api = {
  list: () => w(c.profilesList()),
  create: (input: ProfileInput) => w(c.profileCreate(input)),
  update: (id: number, input: ProfileInput) => w(c.profileUpdate(id, input)),
  setNotes: (id: number, notes: string | null) => w(c.profileSetNotes(id, notes)),
  setGeoTimezone: (id: number, timezone: string) => w(c.profileSetGeoTimezone(id, timezone)),
  setLanguages: (id: number, languages: string) => w(c.profileSetLanguages(id, languages)),
  setProxy: (id: number, proxyId: number | null) => w(c.profileSetProxy(id, proxyId)),
  setMcpEnabled: (id: number, enabled: boolean) => w(c.profileSetMcpEnabled(id, enabled)),
  clone: (id: number, count: number) => w(c.profileClone(id, count)),
  reorder: (ids: number[]) => w(c.profilesReorder(ids)),
  remove: (id: number) => w(c.profileDelete(id)),
  removeMany: (ids: number[]) => w(c.profileDeleteMany(ids)),
  statuses: () => w(c.statusesList()),
  tags: () => w(c.tagsList()),
  tagCreate: (name: string, color: string) => w(c.tagCreate(name, color)),
  tagUpdate: (id: number, name: string, color: string) => w(c.tagUpdate(id, name, color)),
  tagDelete: (id: number) => w(c.tagDelete(id)),
  profileTags: () => w(c.profileTagsAll()),
  addTags: (ids: number[], tagIds: number[]) => w(c.profilesAddTags(ids, tagIds)),
  removeTags: (ids: number[], tagIds: number[]) => w(c.profilesRemoveTags(ids, tagIds)),
  setStatus: (ids: number[], statusId: number | null) => w(c.profilesSetStatus(ids, statusId)),
  setCookies: (id: number, json: string) => w(c.profileSetCookies(id, json)),
  setOrigins: (id: number, json: string) => w(c.profileSetOrigins(id, json)),
  importBatch: (items: ProfileImportItem[]) => w(c.profilesImport(items)),
  clearCookies: (id: number) => w(c.profileClearCookies(id)),
  cookiesCount: (id: number) => w(c.profileCookiesCount(id)),
  start: (id: number) => w(c.profileStart(id)),
  stop: (id: number) => w(c.profileStop(id)),
  stopAll: () => w(c.stopAll()),
  running: () => w(c.profilesRunning()),
  binaryStatus: () => c.binaryStatus(),
  engineEnsure: () => w(c.engineEnsure()),
  checkProxy: (input: ProxyCheckInput) => w(c.checkProxy(input)),
  previewLanguages: (countryCode: string | null, locale: string | null) => c.previewLanguages(countryCode, locale),
  proxies: () => w(c.proxiesList()),
  proxyCreate: (input: ProxyInput) => w(c.proxyCreate(input)),
  proxyUpdate: (id: number, input: ProxyInput) => w(c.proxyUpdate(id, input)),
  proxyDelete: (id: number) => w(c.proxyDelete(id)),
  proxiesImport: (inputs: ProxyInput[]) => w(c.proxiesImport(inputs)),
  proxyUsage: () => w(c.proxyUsage()),
  proxyRotateIp: (url: string) => w(c.proxyRotateIp(url)),
  mcpPreflight: () => c.mcpPreflight(),
  mcpSetEnabled: (enabled: boolean) => w(c.mcpSetEnabled(enabled)),
  mcpSetup: (code: boolean, desktop: boolean) => c.mcpSetup(code, desktop),
  mcpStatus: () => w(c.mcpStatus()),
  appVersion: () => c.appVersion(),
  track: (name: string, props?: object | null) => c.track(name, propsText(props)),
};

// Analytics never gets in the way of what the user is doing.
export const tracker = {
  track(name: string, props?: object | null): void {
    api.track(name, props).catch(() => {
      // Nothing to report: an event that cannot be sent is dropped.
    });
  },
};

// The one way a screen subscribes to an event. The disposer is synchronous and
// may run before the core has answered the subscription: the listener is then
// removed as soon as it exists, and no delivery reaches the handler after disposal.
export function subscribe<T>(event: EventOps<T>, handler: (payload: T) => void): () => void {
  let disposed = false;
  let stop: (() => void) | null = null;
  event
    .listen((delivery) => {
      if (!disposed) handler(delivery.payload);
    })
    .then(
      (unlisten) => {
        if (disposed) unlisten();
        else stop = unlisten;
      },
      () => {
        // Not subscribed: nothing to undo, and the screen works on without live updates.
      },
    );
  return () => {
    if (disposed) return;
    disposed = true;
    stop?.();
    stop = null;
  };
}
