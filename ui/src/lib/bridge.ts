// The page side of the core's IPC: invoke a command, listen to an event,
// unlisten. The same calls travel over the window's script message handler
// or, in a browser on this machine, over the loopback front end's WebSocket.

export type EventCallback<T> = (event: { event: string; id: number; payload: T }) => void;
export type UnlistenFn = () => void;

type Answer = { ok: boolean; value: unknown };
type Delivery = { callback: number; value: unknown };

export interface Transport {
  send(cmd: string, args: Record<string, unknown>): Promise<Answer>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: { postMessage(message: unknown): Promise<unknown> } } };
    __DURADAVUZIDA_IPC__?: { deliverAll(messages: string): void };
  }
}

const callbacks = new Map<number, (value: unknown) => void>();
let nextCallback = 1;

// Registers `fn` for the core to call back; the id is what the core is given.
export function transformCallback(fn: (value: unknown) => void): number {
  const id = nextCallback++;
  callbacks.set(id, fn);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

function deliver(message: Delivery): void {
  callbacks.get(message.callback)?.(message.value);
}

// The window hands over the events of one frame together, as one JSON text of a list.
function deliverAll(messages: string): void {
  for (const message of JSON.parse(messages) as Delivery[]) deliver(message);
}

// Where the window keeps a large answer for the page to fetch once, by the token it answered with.
const PARKED_REPLY_PATH = '/.ipc-reply/';

function windowTransport(): Transport | null {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) return null;
  window.__DURADAVUZIDA_IPC__ = { deliverAll };
  return {
    send: async (cmd, args) => {
      // The message is cloned across to the core's process, and a clone refuses reactive proxies: send
      // plain data, as the socket's JSON text would be.
      const plain = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
      // A large answer waits in the window under a token, read here over the application's own scheme:
      // its bytes never become a script value on the window's main thread.
      const answer = await handler.postMessage({ cmd, args: plain, fetch: true });
      if (typeof answer === 'object' && answer !== null && 'fetch' in answer) return fetchParked(String(answer.fetch));
      return (typeof answer === 'string' ? JSON.parse(answer) : answer) as Answer;
    },
  };
}

async function fetchParked(token: string): Promise<Answer> {
  try {
    const response = await fetch(`${location.origin}${PARKED_REPLY_PATH}${token}`);
    if (!response.ok) throw new Error(`status ${response.status}`);
    return (await response.json()) as Answer;
  } catch {
    return { ok: false, value: 'IPC reply could not be read' };
  }
}

// The live listeners by the event id their listen() answered first; after a
// reconnect the core knows them by a new id, kept here behind the old one.
type Live = { event: string; handler: number; current: number };
const live = new Map<number, Live>();
const reconnectHandlers = new Set<() => void>();

// Calls `handler` each time the page's connection to the core is back after
// a break, and each time the core tells the page it left events out (the page
// read too slowly): events were lost, so views read their state again.
// Returns the function that ends it.
export function onReconnect(handler: () => void): UnlistenFn {
  reconnectHandlers.add(handler);
  return () => reconnectHandlers.delete(handler);
}

async function registerAgain(): Promise<void> {
  for (const entry of [...live.values()]) {
    try {
      entry.current = await invoke<number>('plugin:event|listen', {
        event: entry.event,
        target: { kind: 'Any' },
        handler: entry.handler,
      });
    } catch {
      // The connection broke again: the next reconnect registers it.
    }
  }
  reconnected();
}

const RETRY_FIRST_MS = 100;
const RETRY_LAST_MS = 5000;

function socketTransport(): Transport {
  const pending = new Map<number, (answer: Answer) => void>();
  let nextId = 1;
  let socket: Promise<WebSocket> | null = null;
  let everOpen = false;
  let retryMs = RETRY_FIRST_MS;
  let retrying = false;
  // After a break, connects again on its own, so listeners hear events without waiting for a call.
  const reconnectLater = () => {
    if (retrying) return;
    retrying = true;
    setTimeout(() => {
      retrying = false;
      socket ??= connect();
      socket.catch(() => {
        retryMs = Math.min(retryMs * 2, RETRY_LAST_MS);
        reconnectLater();
      });
    }, retryMs);
  };
  const connect = (): Promise<WebSocket> =>
    new Promise((resolve, reject) => {
      const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
      const ws = new WebSocket(`${scheme}//${location.host}/ipc`);
      let opened = false;
      ws.onopen = () => {
        opened = true;
        retryMs = RETRY_FIRST_MS;
        resolve(ws);
        if (everOpen) void registerAgain();
        everOpen = true;
      };
      ws.onerror = () => reject(new Error('IPC connection failed'));
      ws.onclose = () => {
        socket = null;
        for (const settle of pending.values()) settle({ ok: false, value: 'IPC connection closed' });
        pending.clear();
        if (opened) reconnectLater();
      };
      ws.onmessage = (e) => {
        const message = JSON.parse(e.data as string);
        if (typeof message.callback === 'number') return deliver(message as Delivery);
        // The listeners are still registered: only the views read their state again.
        if (message.missed === 'events') return reconnected();
        const settle = pending.get(message.id);
        pending.delete(message.id);
        settle?.({ ok: message.ok, value: message.value });
      };
    });
  return {
    send: async (cmd, args) => {
      socket ??= connect();
      const ws = await socket;
      const id = nextId++;
      const answer = new Promise<Answer>((resolve) => pending.set(id, resolve));
      ws.send(JSON.stringify({ id, cmd, args }));
      return answer;
    },
  };
}

let transport: Transport | null = null;

// Runs the reconnect handlers; the listeners are registered already (a test double's reconnect, a
// notice of missed events).
function reconnected(): void {
  for (const handler of [...reconnectHandlers]) handler();
}

// What a replacement transport may do on the page: call a registered callback, report a reconnect.
export interface TransportHooks {
  deliver(callback: number, value: unknown): void;
  reconnected(): void;
}

// Routes every call through `replacement` (a test double); null goes back to the real transport.
export function overrideTransport(replacement: Transport | null): TransportHooks {
  transport = replacement;
  return { deliver: (callback, value) => deliver({ callback, value }), reconnected };
}

type ChannelMessage<T> = { index: number; message: T };

// A stream of messages from one command call to the page: passed as an argument, it travels as its
// callback id. Messages may overtake one another on the way; they reach `onmessage` in index order.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  #next = 0;
  #early = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transformCallback((raw) => this.#receive(raw as ChannelMessage<T>));
  }

  #receive({ index, message }: ChannelMessage<T>): void {
    if (index < this.#next) return;
    this.#early.set(index, message);
    while (this.#early.has(this.#next)) {
      const next = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#next++;
      this.onmessage(next);
    }
  }

  // Ends the stream: later messages find no callback.
  close(): void {
    unregisterCallback(this.id);
  }

  toJSON(): number {
    return this.id;
  }
}

// Invokes `cmd` with `args`; resolves to its answer, rejects with its failure value.
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  transport ??= windowTransport() ?? socketTransport();
  const answer = await transport.send(cmd, args);
  if (!answer.ok) throw answer.value;
  return answer.value as T;
}

// Subscribes `handler` to `event` from any source; resolves to the function that ends it.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const callback = transformCallback(handler as (value: unknown) => void);
  const eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback });
  live.set(eventId, { event, handler: callback, current: eventId });
  return () => {
    unregisterCallback(callback);
    void unlisten(event, eventId);
  };
}

// `eventId` is the one listen() was answered; the core may know it by a later one.
export async function unlisten(event: string, eventId: number): Promise<void> {
  const entry = live.get(eventId);
  live.delete(eventId);
  await invoke('plugin:event|unlisten', { event, eventId: entry?.current ?? eventId });
}
