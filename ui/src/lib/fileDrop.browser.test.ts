import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { fileDrop, installDropGuard, type FileDropOptions } from './fileDrop';

let zone: HTMLDivElement;
let child: HTMLSpanElement;
let undo: (() => void)[] = [];

beforeEach(() => {
  zone = document.createElement('div');
  child = document.createElement('span');
  zone.append(child);
  document.body.append(zone);
});

afterEach(() => {
  for (const u of undo.splice(0)) u();
  zone.remove();
});

function mount(extra: Pick<FileDropOptions, 'accept' | 'disabled'> = {}) {
  const spies = { onfiles: vi.fn(), onreject: vi.fn(), ondragging: vi.fn() };
  const options = { ...spies, ...extra };
  const action = fileDrop(zone, options);
  undo.push(() => action.destroy());
  return { ...spies, options, action };
}

function fire(target: Element, type: string, files: File[] = [], text = false): DragEvent {
  const dataTransfer = new DataTransfer();
  for (const f of files) dataTransfer.items.add(f);
  if (text) dataTransfer.setData('text/plain', 'words');
  // Outside a real drag the browser ignores writes to the drop effect; a plain field records them.
  Object.defineProperty(dataTransfer, 'dropEffect', { value: 'move', writable: true });
  const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer });
  target.dispatchEvent(event);
  return event;
}

const file = (name: string) => new File(['x'], name, { type: 'text/plain' });

describe('dragging state', () => {
  test('crossing a child keeps the state without flicker', () => {
    const { ondragging } = mount();
    const f = [file('a.txt')];
    fire(zone, 'dragenter', f);
    fire(child, 'dragenter', f);
    fire(zone, 'dragleave', f);
    expect(zone.dataset.dragging).toBe('true');
    fire(zone, 'dragenter', f);
    fire(child, 'dragleave', f);
    expect(ondragging.mock.calls).toEqual([[true]]);
    fire(zone, 'dragleave', f);
    expect(ondragging.mock.calls).toEqual([[true], [false]]);
    expect(zone.hasAttribute('data-dragging')).toBe(false);
  });

  test.each([
    { disabled: false, text: true, why: 'a drag without files is not ours' },
    { disabled: true, text: false, why: 'a disabled zone ignores drags' },
  ])('$why', ({ disabled, text }) => {
    const { ondragging, onfiles } = mount({ disabled });
    const f = text ? [] : [file('a.txt')];
    fire(zone, 'dragenter', f, text);
    const drop = fire(zone, 'drop', f, text);
    expect(ondragging).not.toHaveBeenCalled();
    expect(onfiles).not.toHaveBeenCalled();
    expect(drop.defaultPrevented).toBe(false);
  });

  test('disabling the zone mid-drag clears the state', () => {
    const { action, options, ondragging } = mount();
    fire(zone, 'dragenter', [file('a.txt')]);
    action.update({ ...options, disabled: true });
    expect(zone.hasAttribute('data-dragging')).toBe(false);
    expect(ondragging.mock.calls).toEqual([[true], [false]]);
  });
});

describe('drop', () => {
  test.each([
    { accept: ['.Txt'], names: ['list.csv', 'List.tXT'], files: ['List.tXT'], reason: null, why: 'only the matching file, case folded' },
    { accept: [], names: ['a.csv', 'b.bin'], files: ['a.csv', 'b.bin'], reason: null, why: 'no endings accept every file' },
    { accept: ['.txt'], names: ['a.csv'], files: null, reason: 'Unsupported file type', why: 'nothing matches' },
  ])('$why', ({ accept, names, files, reason }) => {
    const { onfiles, onreject, ondragging } = mount({ accept });
    const dropped = names.map(file);
    fire(zone, 'dragenter', dropped);
    const drop = fire(child, 'drop', dropped);
    expect(drop.defaultPrevented).toBe(true);
    expect(ondragging.mock.calls).toEqual([[true], [false]]);
    if (files) expect(onfiles.mock.calls[0][0].map((f: File) => f.name)).toEqual(files);
    else expect(onfiles).not.toHaveBeenCalled();
    if (reason) expect(onreject).toHaveBeenCalledWith(reason);
    else expect(onreject).not.toHaveBeenCalled();
  });

  test('a drop over the zone is accepted as a copy', () => {
    mount();
    const over = fire(zone, 'dragover', [file('a.txt')]);
    expect(over.defaultPrevented).toBe(true);
    expect(over.dataTransfer?.dropEffect).toBe('copy');
  });
});

describe('window guard', () => {
  test('file drags outside a zone are refused, the zone keeps its own', () => {
    undo.push(installDropGuard());
    mount();
    const f = [file('a.txt')];
    const outsideOver = fire(document.body, 'dragover', f);
    expect(outsideOver.defaultPrevented).toBe(true);
    expect(outsideOver.dataTransfer?.dropEffect).toBe('none');
    expect(fire(document.body, 'drop', f).defaultPrevented).toBe(true);
    const insideOver = fire(zone, 'dragover', f);
    expect(insideOver.dataTransfer?.dropEffect).toBe('copy');
    // Text dragged between fields is the page's own business.
    expect(fire(document.body, 'drop', [], true).defaultPrevented).toBe(false);
  });
});
