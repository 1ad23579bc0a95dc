// In the page: scrolls the table a wheel's step a frame, down its page and back up, for `frames`
// frames; per frame, the time from the frame's start to a forced layout, and the longest gap
// between frames. Self-contained: it travels to the page as its source text.
export const scrollFigures = async (frames) => {
  const STEP = 150;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const scroller = document.querySelector('[data-testid="table-scroll"]');
  scroller.scrollTop = 0;
  await frame();
  await frame();
  const pageFrames = Math.ceil((scroller.scrollHeight - scroller.clientHeight) / STEP);
  const work = [];
  let longest = 0;
  let last = await frame();
  for (let i = 0; i < frames; i++) {
    scroller.scrollTop += Math.floor(i / pageFrames) % 2 === 0 ? STEP : -STEP;
    const start = await frame();
    void scroller.offsetHeight;
    work.push(performance.now() - start);
    longest = Math.max(longest, start - last);
    last = start;
  }
  work.sort((a, b) => a - b);
  return {
    p95: work[Math.min(work.length - 1, Math.floor(work.length * 0.95))],
    longest,
    rows: document.querySelectorAll('[data-row-id]').length,
  };
};

// The same steps, one evaluation each, with the browser's own count of script, style and layout time
// from the step to the forced layout: its p95. Asking between steps spaces the frames out, so this
// pass times no frames. Chromium only (its DevTools metrics).
export async function countedScroll(page, frames) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
    return (m.ScriptDuration + m.RecalcStyleDuration + m.LayoutDuration) * 1000;
  };
  const step = async (i) => {
    const STEP = 150;
    const scroller = document.querySelector('[data-testid="table-scroll"]');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    if (i < 0) {
      scroller.scrollTop = 0;
      await frame();
      await frame();
      return;
    }
    const pageFrames = Math.ceil((scroller.scrollHeight - scroller.clientHeight) / STEP);
    scroller.scrollTop += Math.floor(i / pageFrames) % 2 === 0 ? STEP : -STEP;
    await frame();
    void scroller.offsetHeight;
  };
  await page.evaluate(step, -1);
  const counted = [];
  for (let i = 0; i < frames; i++) {
    const before = await busy();
    await page.evaluate(step, i);
    counted.push((await busy()) - before);
  }
  await cdp.detach();
  counted.sort((a, b) => a - b);
  return counted[Math.min(counted.length - 1, Math.floor(counted.length * 0.95))];
}
