import { readJson, writeJson } from '$lib/storage';

// Without a GPU a backdrop blur is drawn again in every frame, tens of milliseconds for the window:
// a document drawn in software carries this on its root, and the style sheet leaves the blurs out.
const DRAWING_ATTRIBUTE = 'data-drawing';

const KEY = 'duradavuzida:drawing';

const isSoftwareRenderer = (renderer: string): boolean => /swiftshader|llvmpipe|softpipe|software/i.test(renderer);

function mark(software: boolean): void {
  if (software) document.documentElement.setAttribute(DRAWING_ATTRIBUTE, 'software');
  else document.documentElement.removeAttribute(DRAWING_ATTRIBUTE);
}

// In a browser: the last answer marks the root at once, before the frame's first paint, and a worker
// asks WebGL again (its first context starts the GPU process, which takes long on the main thread).
// The window's core marks the root itself before the page runs.
export function markDrawing(): void {
  if (window.webkit?.messageHandlers?.ipc || typeof Worker === 'undefined') return;
  mark(readJson(KEY, false) === true);
  const probe = new Worker(new URL('./rendererProbe.worker.ts', import.meta.url), { type: 'module' });
  probe.onmessage = ({ data }: MessageEvent<string | null>) => {
    probe.terminate();
    const software = data !== null && isSoftwareRenderer(data);
    mark(software);
    writeJson(KEY, software);
  };
}
