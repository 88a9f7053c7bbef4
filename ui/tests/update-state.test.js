'use strict';
// The update banner's rules: offers, "later", installation, failures and lessons.
const test = require('node:test');
const assert = require('node:assert/strict');
const up = require('../update-state.js');

const INFO = { version: '0.2.0', currentVersion: '0.1.11', notes: 'Faster uploads' };
const AVAILABLE = { textKey: 'updAvailable', vars: { version: '0.2.0' }, showInstall: true, showLater: true };
const INSTALLING = { textKey: 'updInstalling', vars: {}, showInstall: false, showLater: false };
const FAILED = { textKey: 'updFailed', vars: {}, showInstall: false, showLater: true };

// Runs steps from the initial state; each step is [operation, argument].
function after(steps) {
  return steps.reduce((state, [op, arg]) => up[op](state, arg), up.initialUpdateState());
}

test('offers: the version as text, notes or none; an offer without a version changes nothing', () => {
  assert.deepEqual(up.initialUpdateState(), { offer: null, dismissed: false, installing: false, failed: false });
  assert.deepEqual(up.onUpdateOffered(up.initialUpdateState(), INFO).offer, { version: '0.2.0', notes: 'Faster uploads' });
  assert.deepEqual(up.onUpdateOffered(up.initialUpdateState(), { version: 3, notes: null }).offer, { version: '3', notes: null });
  assert.deepEqual(up.onUpdateOffered(up.initialUpdateState(), { version: '1', notes: '' }).offer, { version: '1', notes: null });
  const state = after([['onUpdateOffered', INFO], ['onUpdateDismissed']]);
  for (const info of [undefined, null, {}, { version: '' }, { version: null }, 'v2']) {
    assert.equal(up.onUpdateOffered(state, info), state, JSON.stringify(info));
  }
});

test('the banner after each sequence of events, with and without a lesson', () => {
  const cases = [
    [[], false, null],
    [[['onUpdateOffered', INFO]], false, AVAILABLE],
    // An offer during a lesson waits for the lesson to end.
    [[['onUpdateOffered', INFO]], true, null],
    [[['onUpdateOffered', INFO], ['onUpdateDismissed']], false, null],
    // "Later", then the same version announced again: shown again.
    [[['onUpdateOffered', INFO], ['onUpdateDismissed'], ['onUpdateOffered', INFO]], false, AVAILABLE],
    [[['onUpdateOffered', INFO], ['onInstallStarted']], false, INSTALLING],
    // Installing stays shown even when a lesson starts.
    [[['onUpdateOffered', INFO], ['onInstallStarted']], true, INSTALLING],
    [[['onUpdateOffered', INFO], ['onInstallStarted'], ['onInstallFailed', 'lesson_sealing']], false, AVAILABLE],
    [[['onUpdateOffered', INFO], ['onInstallStarted'], ['onInstallFailed', 'lesson_recording']], false, AVAILABLE],
    [[['onUpdateOffered', INFO], ['onInstallStarted'], ['onInstallFailed', 'up_to_date']], false, FAILED],
    [[['onUpdateOffered', INFO], ['onInstallStarted'], ['onInstallFailed', 'installing']], false, FAILED],
    [[['onUpdateOffered', INFO], ['onInstallStarted'], ['onInstallFailed', 'signature mismatch']], false, FAILED],
    [[['onUpdateOffered', INFO], ['onInstallStarted'], ['onInstallFailed', undefined]], false, FAILED],
    [[['onUpdateOffered', INFO], ['onInstallStarted'], ['onInstallFailed', 'up_to_date']], true, null],
    // The next offer after a failure shows both buttons again.
    [[['onUpdateOffered', INFO], ['onInstallFailed', 'up_to_date'], ['onUpdateOffered', INFO]], false, AVAILABLE],
    // A dismissed offer stays hidden whatever else is set.
    [[['onUpdateOffered', INFO], ['onInstallStarted'], ['onUpdateDismissed']], false, null],
    [[['onUpdateOffered', INFO], ['onInstallFailed', 'x'], ['onUpdateDismissed']], true, null],
    [[['onInstallStarted']], false, null],
  ];
  for (const [steps, lesson, view] of cases) {
    assert.deepEqual(up.updateBannerView(after(steps), lesson), view, `${JSON.stringify(steps)} lesson=${lesson}`);
  }
  assert.equal(up.updateBannerView(null, false), null);
  assert.equal(up.updateBannerView(undefined, true), null);
});

test('no operation changes its input', () => {
  const state = Object.freeze(up.onUpdateOffered(up.initialUpdateState(), INFO));
  const before = JSON.stringify(state);
  for (const next of [up.onUpdateDismissed(state), up.onInstallStarted(state), up.onInstallFailed(state, 'x'),
    up.onUpdateOffered(state, { version: '0.3.0' })]) {
    assert.notEqual(next, state);
  }
  assert.equal(JSON.stringify(state), before);
  assert.deepEqual(up.onUpdateDismissed(up.onInstallFailed(state, 'x')), { ...state, dismissed: true, failed: false });
  assert.deepEqual(up.onInstallStarted(up.onInstallFailed(state, 'x')), { ...state, installing: true, failed: false });
});
