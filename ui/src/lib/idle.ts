// Runs `work(0)` … `work(count - 1)` in slices of idle time, in order; the returned function stops
// what is left. Where idle callbacks are missing (WebKit) a timer stands in for them.
export function inIdleSlices(count: number, work: (index: number) => void): () => void {
  let next = 0;
  let handle: number | ReturnType<typeof setTimeout>;
  const idle = typeof requestIdleCallback === 'function';
  const step = (deadline?: IdleDeadline) => {
    // Short slices: a keystroke that comes meanwhile waits for the slice to end.
    const end = performance.now() + Math.min(5, deadline?.timeRemaining() ?? 5);
    while (next < count && performance.now() < end) work(next++);
    if (next < count) schedule();
  };
  const schedule = () => {
    handle = idle ? requestIdleCallback(step) : setTimeout(step, 50);
  };
  if (count > 0) schedule();
  return () => (idle ? cancelIdleCallback(handle as number) : clearTimeout(handle));
}

// Runs `work` once the frame after the next one has been drawn, in a task of its own, so that what
// the current change shows is painted before it; the returned function cancels it.
export function afterNextPaint(work: () => void): () => void {
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => {
      timer = setTimeout(work, 0);
    });
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
