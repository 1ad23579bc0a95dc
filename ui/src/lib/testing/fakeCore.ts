// A stand-in for the core behind the page bridge, for unit and component tests: every command,
// event subscription and progress channel of the page goes through it once installed. It answers
// from a table, records the calls, holds or fails chosen calls, emits events and drives channels.
// Arguments and answers cross it as JSON, as they cross the real transports.

import { Channel, overrideTransport, type Transport, type TransportHooks } from '../bridge';

export type FakeArgs = Record<string, unknown>;
export type FakeCall = { cmd: string; args: FakeArgs };
// A value, or a function of the call's arguments; a function that throws or rejects fails the call with what it threw.
export type FakeAnswer = unknown;
export type FakeAnswers = Record<string, FakeAnswer>;

export interface HeldCall {
  // Answers the held call: with `value` when given, else as the table would.
  release(value?: unknown): void;
  fail(error: unknown): void;
  // Resolves once the held call has arrived.
  arrived: Promise<void>;
}

type Answer = { ok: boolean; value: unknown };
type Settle = (args: FakeArgs) => Promise<Answer>;
type Hold = { arrive: () => void; settle: Promise<Settle> };
type Listener = { eventId: number; event: string; handler: number };

const clone = (value: unknown): unknown => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

function channelsIn(value: unknown, found: Channel<any>[]): Channel<any>[] {
  if (value instanceof Channel) found.push(value);
  else if (Array.isArray(value)) for (const item of value) channelsIn(item, found);
  else if (typeof value === 'object' && value !== null) for (const item of Object.values(value)) channelsIn(item, found);
  return found;
}

export class FakeCore {
  readonly calls: FakeCall[] = [];
  // Any message type: a test drives each channel with the messages its command sends.
  readonly channels: Channel<any>[] = [];
  #answers = new Map<string, FakeAnswer>();
  #failures = new Map<string, { error: unknown; times: number }>();
  #holds = new Map<string, Hold[]>();
  #inFlight = new Map<string, number>();
  #listeners: Listener[] = [];
  #nextEventId = 1;
  #channelIndex = new Map<number, number>();
  #hooks: TransportHooks | null = null;

  constructor(answers: FakeAnswers = {}) {
    this.answer('plugin:event|listen', (args: FakeArgs) => {
      const eventId = this.#nextEventId++;
      this.#listeners.push({ eventId, event: String(args.event), handler: Number(args.handler) });
      return eventId;
    });
    this.answer('plugin:event|unlisten', (args: FakeArgs) => {
      this.#listeners = this.#listeners.filter((l) => l.eventId !== args.eventId);
      return null;
    });
    for (const [cmd, answer] of Object.entries(answers)) this.answer(cmd, answer);
  }

  install(): this {
    const transport: Transport = { send: (cmd, args) => this.#send(cmd, args) };
    this.#hooks = overrideTransport(transport);
    return this;
  }

  uninstall(): void {
    overrideTransport(null);
    this.#hooks = null;
  }

  answer(cmd: string, answer: FakeAnswer): this {
    this.#answers.set(cmd, answer);
    return this;
  }

  // The next `times` calls of `cmd` (all of them by default) fail with `error`.
  fail(cmd: string, error: unknown, { times = Infinity }: { times?: number } = {}): this {
    this.#failures.set(cmd, { error, times });
    return this;
  }

  // Holds the next call of `cmd` until the test releases or fails it.
  hold(cmd: string): HeldCall {
    let arrive!: () => void;
    let decide!: (how: Settle) => void;
    const arrived = new Promise<void>((resolve) => (arrive = resolve));
    const settle = new Promise<Settle>((resolve) => (decide = resolve));
    const queue = this.#holds.get(cmd) ?? [];
    queue.push({ arrive, settle });
    this.#holds.set(cmd, queue);
    return {
      release: (...value: unknown[]) =>
        decide(value.length > 0 ? async () => ({ ok: true, value: clone(value[0]) }) : (args) => this.#answerOf(cmd, args)),
      fail: (error) => decide(async () => ({ ok: false, value: clone(error) })),
      arrived,
    };
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  inFlight(cmd: string): number {
    return this.#inFlight.get(cmd) ?? 0;
  }

  listenerCount(event: string): number {
    return this.#listeners.filter((l) => l.event === event).length;
  }

  // Delivers `payload` to every listener of `event`; returns how many there were.
  emit(event: string, payload: unknown): number {
    const listeners = this.#listeners.filter((l) => l.event === event);
    for (const l of listeners) this.#deliver(l.handler, { event, id: l.eventId, payload: clone(payload) });
    return listeners.length;
  }

  // Sends `message` down a channel (the channel or its id) with the next index, or with `index` when given.
  sendToChannel<T>(channel: Channel<T> | number, message: T, index?: number): void {
    const id = typeof channel === 'number' ? channel : channel.id;
    const next = index ?? this.#channelIndex.get(id) ?? 0;
    this.#channelIndex.set(id, Math.max(next + 1, this.#channelIndex.get(id) ?? 0));
    this.#deliver(id, { index: next, message: clone(message) });
  }

  // As if the page's connection to the core had dropped and come back.
  reconnect(): void {
    this.#hooksOrThrow().reconnected();
  }

  #hooksOrThrow(): TransportHooks {
    if (!this.#hooks) throw new Error('the fake core is not installed');
    return this.#hooks;
  }

  #deliver(callback: number, value: unknown): void {
    this.#hooksOrThrow().deliver(callback, value);
  }

  async #send(cmd: string, rawArgs: FakeArgs): Promise<Answer> {
    this.channels.push(...channelsIn(rawArgs, []));
    const args = clone(rawArgs) as FakeArgs;
    this.calls.push({ cmd, args });
    this.#inFlight.set(cmd, this.inFlight(cmd) + 1);
    try {
      const hold = this.#holds.get(cmd)?.shift();
      if (hold) {
        hold.arrive();
        return await (await hold.settle)(args);
      }
      return await this.#answerOf(cmd, args);
    } finally {
      this.#inFlight.set(cmd, this.inFlight(cmd) - 1);
    }
  }

  async #answerOf(cmd: string, args: FakeArgs): Promise<Answer> {
    const failure = this.#failures.get(cmd);
    if (failure && failure.times > 0) {
      failure.times--;
      return { ok: false, value: clone(failure.error) };
    }
    if (!this.#answers.has(cmd)) {
      return { ok: false, value: { code: 'internal', message: `no fake answer for ${cmd}` } };
    }
    const answer = this.#answers.get(cmd);
    if (typeof answer !== 'function') return { ok: true, value: clone(answer) };
    try {
      return { ok: true, value: clone(await answer(args, { cmd, args })) };
    } catch (error) {
      return { ok: false, value: error instanceof Error ? error : clone(error) };
    }
  }
}

export function fakeCore(answers: FakeAnswers = {}): FakeCore {
  return new FakeCore(answers);
}
