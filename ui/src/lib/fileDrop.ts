// A drop zone for files, and the window-wide guard that keeps a file dropped
// anywhere else from being opened by the web view in place of the interface.

export interface FileDropOptions {
  accept?: string[];
  onfiles: (files: File[]) => void;
  onreject?: (reason: string) => void;
  ondragging?: (dragging: boolean) => void;
  disabled?: boolean;
}

function carriesFiles(event: DragEvent): boolean {
  return event.dataTransfer?.types.includes('Files') ?? false;
}

export function fileDrop(node: HTMLElement, initial: FileDropOptions) {
  let options = initial;
  // Enter and leave fire for every child crossed, so only the count tells inside from outside.
  let depth = 0;

  const setDragging = (dragging: boolean) => {
    if (dragging) node.setAttribute('data-dragging', 'true');
    else node.removeAttribute('data-dragging');
    options.ondragging?.(dragging);
  };
  const stop = () => {
    if (depth > 0) setDragging(false);
    depth = 0;
  };
  const active = (event: DragEvent) => !options.disabled && carriesFiles(event);

  const onEnter = (event: DragEvent) => {
    if (!active(event)) return;
    event.preventDefault();
    depth += 1;
    if (depth === 1) setDragging(true);
  };
  const onLeave = (event: DragEvent) => {
    if (!active(event) || depth === 0) return;
    depth -= 1;
    if (depth === 0) setDragging(false);
  };
  const onOver = (event: DragEvent) => {
    if (!active(event)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  };
  const onDrop = (event: DragEvent) => {
    if (!active(event)) return;
    event.preventDefault();
    stop();
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    const endings = (options.accept ?? []).map((e) => e.toLowerCase());
    const accepted =
      endings.length === 0 ? files : files.filter((f) => endings.some((e) => f.name.toLowerCase().endsWith(e)));
    if (accepted.length > 0) options.onfiles(accepted);
    else options.onreject?.('Unsupported file type');
  };

  node.addEventListener('dragenter', onEnter);
  node.addEventListener('dragleave', onLeave);
  node.addEventListener('dragover', onOver);
  node.addEventListener('drop', onDrop);

  return {
    update(next: FileDropOptions) {
      options = next;
      // A zone disabled mid-drag gets no leave events it would count, so it leaves the state now.
      if (options.disabled) stop();
    },
    destroy() {
      node.removeEventListener('dragenter', onEnter);
      node.removeEventListener('dragleave', onLeave);
      node.removeEventListener('dragover', onOver);
      node.removeEventListener('drop', onDrop);
    },
  };
}

// A drop zone claims its drags by preventing their default; every other file
// drag is refused here, so the drop never reaches the web view's own handling.
function guardOver(event: DragEvent) {
  if (!carriesFiles(event) || event.defaultPrevented) return;
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
}

function guardDrop(event: DragEvent) {
  if (carriesFiles(event)) event.preventDefault();
}

let guarded = false;

export function installDropGuard(): () => void {
  if (guarded) return () => {};
  guarded = true;
  window.addEventListener('dragover', guardOver);
  window.addEventListener('drop', guardDrop);
  return () => {
    window.removeEventListener('dragover', guardOver);
    window.removeEventListener('drop', guardDrop);
    guarded = false;
  };
}
