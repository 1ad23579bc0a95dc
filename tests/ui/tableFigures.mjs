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
