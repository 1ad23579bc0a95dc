// The command facade's hand-written half (`api.ts` is generated around it): a
// failed command as an `ApiError`, the text a screen shows for any failure, and
// the one way a screen subscribes to an event.

import type { CommandResult, EventOps } from './bindings';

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
