// Drives the bridge inside the window: an answer, an event, a failure, a call larger than
// the largest one taken, a few requests for large replies that are not there, then reports
// what arrived to the peer.
import * as bridge from '/bridge.js';

const version = await bridge.invoke('plugin:app|version');
let delivered;
const event = new Promise((resolve) => (delivered = resolve));
await bridge.listen('ping', (e) => delivered(e.payload));
await bridge.invoke('emit_ping');
const payload = await event;
const failure = await bridge.invoke('fail').then(() => null, (e) => e);
// One byte of text over 64 MiB: the message around it is larger still.
const tooLarge = await bridge.invoke('take', { text: 'x'.repeat(64 * 1024 * 1024 + 1) }).then(() => null, (e) => e);
for (let i = 0; i < 5; i++) await fetch(`/.ipc-reply/unknown${i}`).catch(() => null);
await bridge.invoke('report', { version, payload, failure, tooLarge, origin: location.origin });
