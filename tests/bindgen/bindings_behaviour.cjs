// The generated bindings, compiled, against a recording bridge: what each
// form of command sends and resolves to, and the event operations.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const bridge = require('./bridge.js');
const { commandBindings, events } = require('./bindings.js');

test.beforeEach(() => bridge.reset());

test('a wrapped command sends camelCase keys and answers ok with the value', async () => {
  bridge.answerNext({ ok: true, value: null });
  assert.deepEqual(await commandBindings.profileSetProxy(3, null), { status: 'ok', data: null });
  assert.deepEqual(bridge.calls, [{ cmd: 'profile_set_proxy', args: { id: 3, proxyId: null } }]);
});

test('a command without arguments sends no argument object', async () => {
  bridge.answerNext({ ok: true, value: [] });
  assert.deepEqual(await commandBindings.profilesList(), { status: 'ok', data: [] });
  assert.deepEqual(bridge.calls, [{ cmd: 'profiles_list', args: undefined }]);
});

test('a wrapped command answers a failure as the error branch, and throws the page\'s own errors', async () => {
  const apiError = { code: 'not_found', message: 'profile 9 not found' };
  bridge.answerNext({ ok: false, value: apiError });
  assert.deepEqual(await commandBindings.profileSetNotes(9, 'x'), { status: 'error', error: apiError });

  bridge.answerNext({ ok: false, value: 'command profile_set_notes: invalid argument `id`: missing required key' });
  const refused = await commandBindings.profileSetNotes(9, null);
  assert.equal(refused.status, 'error');
  assert.match(refused.error, /invalid argument/);

  const broken = new TypeError('bridge failed');
  bridge.answerNext({ ok: false, value: broken });
  await assert.rejects(commandBindings.profileSetNotes(9, null), (e) => e === broken);
});

test('a plain command resolves to the value, even null, and throws a refusal', async () => {
  bridge.answerNext({ ok: true, value: null });
  assert.equal(await commandBindings.previewLanguages(null, null), null);
  assert.deepEqual(bridge.calls, [{ cmd: 'preview_languages', args: { countryCode: null, locale: null } }]);

  bridge.answerNext({ ok: false, value: 'refused' });
  await assert.rejects(commandBindings.binaryStatus(), (e) => e === 'refused');
});

test('track resolves to nothing', async () => {
  bridge.answerNext({ ok: true, value: null });
  assert.equal(await commandBindings.track('navigate', '{"route":"x"}'), undefined);
  assert.deepEqual(bridge.calls, [{ cmd: 'track', args: { name: 'navigate', props: '{"route":"x"}' } }]);
});

test('listen subscribes under the event name; once ends the subscription before its handler runs', async () => {
  const seen = [];
  await events.engineProgress.listen((e) => seen.push(['listen', e.payload.stage]));
  await events.engineProgress.once((e) => {
    seen.push(['once', e.payload.stage, bridge.calls.some((c) => c.cmd === 'stop')]);
  });
  bridge.deliver('engine-progress', { stage: 'downloading', downloaded: 1, total: 2 });
  bridge.deliver('engine-progress', { stage: 'done', downloaded: 2, total: 2 });
  assert.deepEqual(seen, [
    ['listen', 'downloading'],
    ['once', 'downloading', true],
    ['listen', 'done'],
  ]);
  assert.equal(bridge.calls.filter((c) => c.cmd === 'listen' && c.args.event === 'engine-progress').length, 2);
});

test('emit sends the payload through the event plugin command', async () => {
  const payload = { stage: 'done', downloaded: 0, total: 0 };
  await events.engineProgress.emit(payload);
  assert.deepEqual(bridge.calls, [{ cmd: 'plugin:event|emit', args: { event: 'engine-progress', payload } }]);
});

test('an entry called with a window uses that window\'s own operations', async () => {
  const used = [];
  const win = {
    listen: async (event) => (used.push(['listen', event]), () => {}),
    once: async (event) => (used.push(['once', event]), () => {}),
    emit: async (event, payload) => void used.push(['emit', event, payload]),
  };
  const bound = events.engineProgress(win);
  await bound.listen(() => {});
  await bound.once(() => {});
  await bound.emit({ stage: 'done', downloaded: 0, total: 0 });
  assert.deepEqual(used, [
    ['listen', 'engine-progress'],
    ['once', 'engine-progress'],
    ['emit', 'engine-progress', { stage: 'done', downloaded: 0, total: 0 }],
  ]);
  assert.deepEqual(bridge.calls, []);
});
