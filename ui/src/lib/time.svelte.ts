// Ages shown as short labels ("5m", "3h", "2w") that advance on their own:
// everything that shows one reads the same `clock.now`, refreshed every 30 s.

const REFRESH_MS = 30_000;

class Clock {
  now = $state(Date.now());
}

export const clock = new Clock();

// Lives as long as the window does.
setInterval(() => {
  clock.now = Date.now();
}, REFRESH_MS);

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;

// `time` and `now` in milliseconds since the epoch; a time in the future reads "now".
export function relativeAge(time: number, now: number): string {
  const d = now - time;
  if (d < MINUTE) return 'now';
  if (d < HOUR) return `${Math.floor(d / MINUTE)}m`;
  if (d < DAY) return `${Math.floor(d / HOUR)}h`;
  if (d < WEEK) return `${Math.floor(d / DAY)}d`;
  if (d < 4 * WEEK) return `${Math.floor(d / WEEK)}w`;
  return new Date(time).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

export function formatDateTime(time: number): string {
  return new Date(time).toLocaleString();
}
