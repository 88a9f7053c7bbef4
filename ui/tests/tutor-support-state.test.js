'use strict';
// The support form's rules: what it refuses and what the diagnostics carry.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SUPPORT_TOPICS, supportFormError, buildDiagnostics } = require('../tutor-state.js');

test('supportFormError', () => {
  assert.deepEqual([...SUPPORT_TOPICS], ['interface', 'report', 'recording', 'feature', 'other']);
  const cases = [
    // topic, message, email, error
    ['interface', 'Hi!', '', null],
    ['report', '   abc   ', undefined, null],
    ['other', ' ab ', '', 'supErrMessage'],
    ['other', '', '', 'supErrMessage'],
    ['other', undefined, '', 'supErrMessage'],
    ['bugs', 'Long enough', '', 'supErrTopic'],
    [undefined, 'Long enough', '', 'supErrTopic'],
    ['feature', 'Long enough', ' ann@mail.x ', null],
    ['feature', 'Long enough', 'ann@mail.', 'supErrEmail'],
    ['feature', 'Long enough', 'ann@mail', 'supErrEmail'],
    ['feature', 'Long enough', 'an n@mail.com', 'supErrEmail'],
    ['feature', 'Long enough', 'ann@@mail.com', 'supErrEmail'],
    ['feature', 'Long enough', '   ', null],
  ];
  for (const [topic, message, email, error] of cases) {
    assert.equal(supportFormError({ topic, message, email }), error, JSON.stringify([topic, message, email]));
  }
});

test('buildDiagnostics: the last 10 warnings, the Linux system line, no secrets', () => {
  const warnings = Array.from({ length: 12 }, (_, i) => `w${i}`);
  const settings = {
    serverUrl: 'https://api.example', authToken: 'kvs1_secret', language: 'es', tutorDevice: 'usb',
    studentSource: 'system', screenshotsEnabled: 1, accountEmail: 'ann@example.com',
  };
  const linux = { platform: 'linux', arch: 'x86_64', winBuild: 0, appVersion: '0.1.11' };
  const d = buildDiagnostics({
    settings, platform: linux, telemetry: { active: true, sessionId: 's-1', audioWarnings: warnings, token: 'x' },
  });
  assert.deepEqual(d, {
    appVersion: '0.1.11', os: 'linux x86_64', language: 'es', serverUrl: 'https://api.example', tutorDevice: 'usb',
    studentSource: 'system', screenshotsEnabled: false, sessionActive: true, lastSessionId: 's-1',
    warnings: warnings.slice(2),
  });
  assert.doesNotMatch(JSON.stringify(d), /secret|kvs1/);
  assert.equal(buildDiagnostics({ platform: { platform: 'windows', arch: 'x86_64', winBuild: 22631 } }).os,
    'windows x86_64 22631');
  assert.equal(buildDiagnostics({ platform: { platform: 'linux', winBuild: 22631 } }).os, 'linux');
  assert.equal(buildDiagnostics({ appVersion: '2.0', platform: linux }).appVersion, '2.0');
  const empty = buildDiagnostics({});
  assert.deepEqual(empty.warnings, []);
  assert.equal(empty.os, '');
  assert.equal(empty.sessionActive, false);
  assert.deepEqual(buildDiagnostics({ telemetry: { audioWarnings: 'many' } }).warnings, []);
});
