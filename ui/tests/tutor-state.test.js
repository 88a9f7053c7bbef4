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
