'use strict';
// What the main page opens at start.
const test = require('node:test');
const assert = require('node:assert/strict');
const { bootGate } = require('../tutor-state.js');

test('boot gate', () => {
  assert.equal(bootGate({ signedIn: true, onboarded: false }), 'none');
  assert.equal(bootGate({ signedIn: true, onboarded: true }), 'none');
  assert.equal(bootGate({ signedIn: false, onboarded: true }), 'auth');
  assert.equal(bootGate({ signedIn: false, onboarded: false }), 'onboarding');
  assert.equal(bootGate({ signedIn: false, onboarded: 'yes' }), 'onboarding');
  assert.equal(bootGate(undefined), 'onboarding');
});

test('a student needs consent unless consentActive is exactly true', () => {
  const { needsConsent } = require('../tutor-state.js');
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
  const { canConfirmConsent } = require('../tutor-state.js');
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
