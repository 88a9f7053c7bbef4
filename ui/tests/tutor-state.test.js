'use strict';
// What the main page opens at start.
const test = require('node:test');
const assert = require('node:assert/strict');
const {
  bootGate, onboardingSteps, permKinds, permState, permActions, languageSyncAction, needsConsent, canConfirmConsent,
} = require('../tutor-state.js');

test('boot gate', () => {
  assert.equal(bootGate({ signedIn: true, onboarded: false }), 'none');
  assert.equal(bootGate({ signedIn: true, onboarded: true }), 'none');
  assert.equal(bootGate({ signedIn: false, onboarded: true }), 'auth');
  assert.equal(bootGate({ signedIn: false, onboarded: false }), 'onboarding');
  assert.equal(bootGate({ signedIn: false, onboarded: 'yes' }), 'onboarding');
  assert.equal(bootGate(undefined), 'onboarding');
});

test('onboarding steps, in order, and a copy each time', () => {
  const steps = onboardingSteps();
  assert.deepEqual(steps, ['language', 'welcome', 'permissions', 'sound']);
  steps.push('extra');
  assert.deepEqual(onboardingSteps(), ['language', 'welcome', 'permissions', 'sound']);
});

test('permission rows and states per platform', () => {
  assert.deepEqual(permKinds('windows'), ['mic']);
  assert.deepEqual(permKinds('linux'), ['mic']);
  assert.deepEqual(permKinds('macos'), ['mic', 'screen']);
  assert.deepEqual(permKinds(undefined), ['mic']);
  const cases = [
    // raw, windows, linux, macos
    ['granted', 'granted', 'granted', 'granted'],
    ['denied', 'denied', 'denied', 'denied'],
    ['restricted', 'restricted', 'restricted', 'restricted'],
    ['notDetermined', 'unknown', 'unknown', 'notDetermined'],
    ['prompt', 'unknown', 'unknown', 'notDetermined'],
    [undefined, 'unknown', 'unknown', 'notDetermined'],
    [null, 'unknown', 'unknown', 'notDetermined'],
  ];
  for (const [raw, win, linux, mac] of cases) {
    assert.deepEqual([permState(raw, 'windows'), permState(raw, 'linux'), permState(raw, 'macos')], [win, linux, mac], String(raw));
  }
});

test('permission actions per platform, kind and state', () => {
  const cases = [
    ['windows', 'mic', 'granted', []],
    ['windows', 'mic', 'denied', ['open']],
    ['windows', 'mic', 'restricted', ['open']],
    ['windows', 'mic', 'unknown', ['open']],
    ['windows', 'screen', 'denied', []],
    ['macos', 'mic', 'granted', []],
    ['macos', 'mic', 'notDetermined', ['ask']],
    ['macos', 'screen', 'denied', ['open']],
    ['macos', 'screen', 'restricted', ['open']],
    // Linux has no privacy page and no per-program permission to ask for.
    ['linux', 'mic', 'granted', []],
    ['linux', 'mic', 'denied', []],
    ['linux', 'mic', 'unknown', []],
    ['linux', 'screen', 'denied', []],
  ];
  for (const [platform, kind, state, want] of cases) {
    assert.deepEqual(permActions(platform, kind, state), want, `${platform} ${kind} ${state}`);
  }
});

test('language sync between the device and the account', () => {
  const cases = [
    // local, confirmed, signed in, account language, action
    ['ru', false, true, 'es', { action: 'adopt', language: 'es' }],
    ['ru', false, true, null, { action: 'ask' }],
    ['ru', false, true, '', { action: 'ask' }],
    ['ru', false, false, 'es', { action: 'ask' }],
    ['en', true, true, 'ru', { action: 'push', language: 'en' }],
    ['en', true, true, 'en', { action: 'none' }],
    ['en', true, true, null, { action: 'none' }],
    ['en', true, false, 'ru', { action: 'none' }],
    ['en', 'yes', true, 'ru', { action: 'adopt', language: 'ru' }],
  ];
  for (const [localLanguage, confirmed, signedIn, serverLanguage, want] of cases) {
    assert.deepEqual(languageSyncAction({ localLanguage, confirmed, signedIn, serverLanguage }), want,
      JSON.stringify([localLanguage, confirmed, signedIn, serverLanguage]));
  }
  assert.deepEqual(languageSyncAction(undefined), { action: 'ask' });
});

test('a student needs consent unless consentActive is exactly true', () => {
  const cases = [
    [{ id: 's', consentActive: true }, false],
    [{ id: 's', consentActive: false }, true],
    [{ id: 's' }, true],
    [{ id: 's', consentActive: 'true' }, true],
    [{ id: 's', consentActive: 1 }, true],
    [null, false],
    [undefined, false],
  ];
  for (const [student, want] of cases) assert.equal(needsConsent(student), want, JSON.stringify(student));
});

test('the consent may be confirmed only ticked, idle and with a loaded template', () => {
  const cases = [
    [{ checked: true, busy: false, version: 'v3' }, true],
    [{ checked: true, busy: false, version: 4 }, true],
    [{ checked: false, busy: false, version: 'v3' }, false],
    [{ checked: true, busy: true, version: 'v3' }, false],
    [{ checked: true, busy: false, version: '' }, false],
    [{ checked: true, busy: false }, false],
    [{ checked: 'yes', busy: false, version: 'v3' }, false],
    [undefined, false],
  ];
  for (const [state, want] of cases) assert.equal(canConfirmConsent(state), want, JSON.stringify(state));
});
