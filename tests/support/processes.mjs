// Ending the application a test started, and what it started, before its temporary HOME goes: the
// application stops its engines and relays itself on SIGTERM (within its 8 s stop), and only what is
// still there after that is killed.
import { readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, statSync } from 'node:fs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The application's own stop and a margin.
export const STOP_MS = 10_000;

const running = (child) => child.pid !== undefined && child.exitCode === null && child.signalCode === null;

// Asks `child` (a ChildProcess) to quit with SIGTERM and waits for its exit, at most `ms`; kills it after that.
export async function endApplication(child, ms = STOP_MS) {
  if (!child || !running(child)) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = sleep(ms).then(() => 'late');
  if ((await Promise.race([exited, timer])) === 'late' && running(child)) {
    child.kill('SIGKILL');
    await exited;
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The same for a process that is not this one's child (one another program started).
export async function endProcess(pid, ms = STOP_MS) {
  if (!alive(pid)) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const end = Date.now() + ms;
  while (alive(pid) && !isZombie(pid) && Date.now() < end) await sleep(50);
  if (alive(pid) && !isZombie(pid)) process.kill(pid, 'SIGKILL');
}

function isZombie(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

const link = (path) => {
  try {
    return readlinkSync(path).replace(/ \(deleted\)$/, '');
  } catch {
    return null;
  }
};

// This user's running processes whose executable, working folder or HOME lies under `folder`.
export function processesUnder(folder) {
  let root = folder;
  try {
    root = realpathSync(folder);
  } catch {
    // already gone: its plain name is what the links show
  }
  const under = (path) => path !== null && (path === root || path.startsWith(`${root}/`));
  const uid = process.getuid();
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    const dir = `/proc/${name}`;
    try {
      if (statSync(dir).uid !== uid || isZombie(name)) continue;
      const home = /(?:^|\0)HOME=([^\0]*)/.exec(readFileSync(`${dir}/environ`, 'latin1'))?.[1] ?? null;
      if (under(link(`${dir}/exe`)) || under(link(`${dir}/cwd`)) || under(home)) found.push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

// Kills whatever still runs from `folder` (see processesUnder), then removes it.
export async function removeScratch(folder) {
  const end = Date.now() + STOP_MS;
  for (let left = processesUnder(folder); left.length > 0; left = processesUnder(folder)) {
    for (const pid of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    if (Date.now() > end) {
      // Stuck in the kernel: the folder goes anyway, and CI's own look at the end names them.
      console.error(`processes ${left.join(', ')} outlive SIGKILL under ${folder}`);
      break;
    }
    await sleep(50);
  }
  rmSync(folder, { recursive: true, force: true });
}
