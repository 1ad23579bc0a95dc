// Keyboard shortcuts of the dialogs: the definitions, the user's stored
// bindings and the binding of handlers to key presses.

import { createKeybindingsHandler, parseKeybinding } from 'tinykeys';
import { readJson, writeJson } from './storage';

export type ShortcutId = 'submit-dialog' | 'submit-dialog-force';

export interface ShortcutDef {
  id: ShortcutId;
  description: string;
  defaultKeys: string;
  category: string;
}

export const SHORTCUTS: readonly ShortcutDef[] = [
  { id: 'submit-dialog', description: 'Save / confirm the open dialog', defaultKeys: 'Enter', category: 'Dialogs' },
  {
    id: 'submit-dialog-force',
    description: 'Save / confirm from anywhere (incl. text areas)',
    defaultKeys: '$mod+Enter',
    category: 'Dialogs',
  },
];

const STORAGE_KEY = 'duradavuzida:shortcuts';

// Only an object of non-empty texts counts as stored bindings; anything else
// would break every binding on every start, so it reads as no overrides.
function storedOverrides(): Record<string, string> {
  const value = readJson<unknown>(STORAGE_KEY, {});
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const entries = Object.entries(value);
  if (!entries.every(([, keys]) => typeof keys === 'string' && keys.trim() !== '')) return {};
  return Object.fromEntries(entries) as Record<string, string>;
}

export class ShortcutRegistry {
  defs = $state<ShortcutDef[]>([...SHORTCUTS]);
  overrides = $state<Record<string, string>>(storedOverrides());

  keysFor(id: string): string | null {
    return this.overrides[id] ?? this.defs.find((d) => d.id === id)?.defaultKeys ?? null;
  }

  setKeys(id: string, keys: string): void {
    this.overrides = { ...this.overrides, [id]: keys };
    writeJson(STORAGE_KEY, this.overrides);
  }

  reset(id: string): void {
    const { [id]: _removed, ...rest } = this.overrides;
    this.overrides = rest;
    writeJson(STORAGE_KEY, this.overrides);
  }
}

export const shortcutRegistry = new ShortcutRegistry();

const MODIFIER_WORDS = new Set(['$mod', 'meta', 'control', 'ctrl', 'alt', 'cmd', 'command', 'option']);

// Shift is not a modifier here: a Shift+Enter binding still yields to text areas and buttons.
function isPlain(keys: string): boolean {
  return !keys.split(/[\s+]+/).some((word) => MODIFIER_WORDS.has(word.toLowerCase()));
}

const INTERACTIVE_ROLES = new Set(['button', 'link', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option']);

function isInteractive(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLButtonElement || target instanceof HTMLAnchorElement) return true;
  if (target.isContentEditable) return true;
  return INTERACTIVE_ROLES.has(target.getAttribute('role') ?? '');
}

type Target = Window | HTMLElement;

// Active bindings, oldest first. A key press belongs to the newest binding whose
// target receives it, so a dialog opened above another one takes the keys alone.
const active: { target: Target }[] = [];

function receives(target: Target, event: Event): boolean {
  return target instanceof Window || (event.target instanceof Node && target.contains(event.target));
}

export type ShortcutHandlers = Partial<Record<ShortcutId, (event: KeyboardEvent) => void>>;

export function bindShortcuts(handlers: ShortcutHandlers, target: Target = window): () => void {
  const map: Record<string, (event: KeyboardEvent) => void> = {};
  for (const [id, handler] of Object.entries(handlers)) {
    const keys = shortcutRegistry.keysFor(id);
    if (keys === null || keys in map) continue;
    try {
      parseKeybinding(keys);
    } catch {
      // A binding the matcher cannot read (a stored bad pattern) binds nothing.
      continue;
    }
    const plain = isPlain(keys);
    map[keys] = (event) => {
      if (plain && isInteractive(event.target)) return;
      handler(event);
    };
  }

  const entry = { target };
  const match = createKeybindingsHandler(map);
  const listener = (event: Event) => {
    if (!(event instanceof KeyboardEvent) || event.repeat || event.isComposing || event.keyCode === 229) return;
    const newer = active.slice(active.indexOf(entry) + 1);
    if (newer.some((other) => receives(other.target, event))) return;
    match(event);
  };

  active.push(entry);
  target.addEventListener('keydown', listener);
  return () => {
    target.removeEventListener('keydown', listener);
    const at = active.indexOf(entry);
    if (at >= 0) active.splice(at, 1);
  };
}

// While `open()` holds, both submit shortcuts run `submit`, the dialog's save or confirm.
export function submitWhileOpen(open: () => boolean, submit: () => unknown): void {
  $effect(() => {
    if (!open()) return;
    const handler = (event: KeyboardEvent) => {
      event.preventDefault();
      void submit();
    };
    return bindShortcuts({ 'submit-dialog': handler, 'submit-dialog-force': handler });
  });
}
