// The interface's own state in the web view's local storage. Every key begins
// with "duradavuzida:"; unreadable data gives the caller's fallback and a
// failed write is ignored, so stored state can never stop a screen.

export function readJson<T>(key: string, fallback: T): T | unknown {
  let text: string | null;
  try {
    text = globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return fallback;
  }
  if (text === null || text === '') return fallback;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): void {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or unavailable: the screen keeps its in-memory state.
  }
}
