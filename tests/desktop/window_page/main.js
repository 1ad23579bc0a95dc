// Drives the bridge inside the window: an answer, an event, a failure, a few
// requests for large replies that are not there, then reports what arrived to the peer.
import * as bridge from '/bridge.js';

const version = await bridge.invoke('plugin:app|version');
let delivered;
const event = new Promise((resolve) => (delivered = resolve));
await bridge.listen('ping', (e) => delivered(e.payload));
await bridge.invoke('emit_ping');
const payload = await event;
const failure = await bridge.invoke('fail').then(() => null, (e) => e);
for (let i = 0; i < 5; i++) await fetch(`/.ipc-reply/unknown${i}`).catch(() => null);
await bridge.invoke('report', { version, payload, failure, origin: location.origin });
