// Stands in for ui/src/lib/bridge.ts: records every call and answers what the test queued.
'use strict';

const calls = [];
const answers = [];
const listeners = new Map();
let nextEventId = 1;

function answerNext(answer) {
  answers.push(answer);
}

async function invoke(cmd, args) {
  calls.push({ cmd, args });
  const answer = answers.shift() ?? { ok: true, value: null };
  if (!answer.ok) throw answer.value;
  return answer.value;
}

async function listen(event, handler) {
  const id = nextEventId++;
  listeners.set(id, { event, handler });
  calls.push({ cmd: 'listen', args: { event, id } });
  return () => {
    calls.push({ cmd: 'stop', args: { event, id } });
    listeners.delete(id);
  };
}

async function unlisten(event, eventId) {
  calls.push({ cmd: 'unlisten', args: { event, eventId } });
  listeners.delete(eventId);
}

// Delivers `payload` to every listener of `event`, as the core would.
function deliver(event, payload) {
  for (const [id, l] of [...listeners]) if (l.event === event) l.handler({ event, id, payload });
}

function reset() {
  calls.length = 0;
  answers.length = 0;
  listeners.clear();
}

module.exports = { invoke, listen, unlisten, calls, answerNext, deliver, reset, listeners };
