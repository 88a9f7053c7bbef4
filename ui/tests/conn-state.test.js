'use strict';
// Failures to message keys: credential kinds, account errors and relayed server replies.
const test = require('node:test');
const assert = require('node:assert/strict');
const conn = require('../conn-state.js');

const KEYS = new Set(['calErr_consent_required', 'calErr_unknown_slot', 'repErr_gone']);
const has = (key) => KEYS.has(key);

test('credential kind of the settings token', () => {
  for (const [token, kind] of [
    ['', 'logged_out'], ['   ', 'logged_out'], [null, 'logged_out'], [undefined, 'logged_out'],
    ['kvs1_••••3f2a', 'session'], ['  kvs1_abc  ', 'session'], ['legacy_redacted', 'legacy'], ['KVS1_abc', 'legacy'],
  ]) {
    assert.equal(conn.credentialKind(token), kind, JSON.stringify(token));
  }
});

test('account errors by kind', () => {
  const cases = [
    [{ kind: 'network', detail: 'timed out' }, ['acctErrNetwork', { detail: 'timed out' }]],
    [{ kind: 'network' }, ['acctErrNetwork', { detail: '' }]],
    [{ kind: 'invalid_credentials' }, ['acctErrInvalid', {}]],
    [{ kind: 'email_taken' }, ['acctErrEmailTaken', {}]],
    [{ kind: 'validation' }, ['acctErrValidation', {}]],
    [{ kind: 'rate_limited', retryAfterSec: 30 }, ['acctErrRateLimited', { sec: 30 }]],
    [{ kind: 'rate_limited' }, ['acctErrRateLimited', { sec: 60 }]],
    [{ kind: 'rate_limited', retryAfterSec: 0 }, ['acctErrRateLimited', { sec: 60 }]],
    [{ kind: 'registration_disabled' }, ['acctErrRegDisabled', {}]],
    [{ kind: 'not_logged_in' }, ['acctErrNotLoggedIn', {}]],
    [{ kind: 'forbidden' }, ['acctErrForbidden', {}]],
    [{ kind: 'lesson_active' }, ['acctErrLessonActive', {}]],
    [{ kind: 'pending_other_account' }, ['acctErrPending', {}]],
    [{ kind: 'server', detail: 'HTTP 502' }, ['acctErrServer', { detail: 'HTTP 502' }]],
    [{ kind: 'toString' }, ['acctErrServer', { detail: '' }]],
    ['Command auth_login not found', ['acctErrServer', { detail: 'Command auth_login not found' }]],
    [null, ['acctErrServer', { detail: '' }]],
  ];
  for (const [err, expected] of cases) assert.deepEqual(conn.accountErrorMessage(err), expected, JSON.stringify(err));
});

test('relayed replies: a known code gets its own key, anything else its status class', () => {
  const cases = [
    [409, 'consent_required', undefined, 'calErr_consent_required'],
    [404, ' unknown_slot ', undefined, 'calErr_unknown_slot'],
    [409, 'no_such_code', undefined, 'apiErr_invalid'],
    [500, 'Internal Server Error: boom', undefined, 'apiErr_server'],
    [404, 'Not Found', undefined, 'apiErr_notFound'],
    [401, undefined, undefined, 'apiErr_auth'],
    [403, { code: 'x' }, undefined, 'apiErr_auth'],
    [400, null, undefined, 'apiErr_invalid'],
    [422, '', undefined, 'apiErr_invalid'],
    [429, 'slow_down', undefined, 'apiErr_rateLimit'],
    [503, 'unknown_slot_', undefined, 'apiErr_server'],
    [0, undefined, undefined, 'apiErr_generic'],
    [undefined, undefined, undefined, 'apiErr_generic'],
    [302, undefined, undefined, 'apiErr_generic'],
    [410, 'gone', 'repErr_', 'repErr_gone'],
    [410, 'gone', undefined, 'apiErr_generic'],
    [409, 'Consent_required', undefined, 'apiErr_invalid'],
  ];
  for (const [status, detail, prefix, key] of cases) {
    assert.equal(conn.apiErrorKey(status, detail, has, prefix), key, JSON.stringify([status, detail, prefix]));
  }
});

test('lesson commands: every native code gets a message key; a sentence for the tutor stays as it is', () => {
  const i18n = require('../i18n.js');
  const known = (key) => i18n.t('en', key) !== key;
  const installing = 'Kavro is installing an update and will restart in a moment.';
  const cases = [
    ['extend', 'offline', 'calErr_network'], ['extend', 'http_503', 'apiErr_server'], ['extend', 'http_404', 'apiErr_notFound'],
    ['extend', 'no_server', 'limitErr_no_server'], ['extend', ' no_session ', 'limitErr_no_session'],
    ['extend', 'what_is_this', 'limitErrExtend'], ['extend', '', 'limitErrExtend'],
    ['start', 'busy', 'calErr_busy'], ['start', 'unknown_slot', 'calErr_unknown_slot'], ['start', 'no_session', 'sessionErrStart'],
    ['start', 'Session task join error: task 7 panicked', 'sessionErrStart'], ['start', 'Session lock poisoned', 'sessionErrStart'],
    ['start', 'Failed to open i16 audio stream: device busy', 'sessionErrAudio'], ['start', 'Default output device not found for system audio loopback', 'sessionErrAudio'],
    ['stop', 'Session task join error: x', 'sessionErrStop'], ['stop', { message: 'no_server' }, 'sessionErrStop'],
    ['start', installing, null], ['stop', '<b>Mark-up</b> from nowhere', null],
  ];
  for (const [action, err, key] of cases) {
    const [got, vars] = conn.lessonErrorMessage(err, action, known);
    assert.equal(got, key, JSON.stringify([action, err]));
    if (key === null) assert.equal(vars, String(err).trim());
    else assert.ok(['en', 'es', 'pt-BR', 'ru'].every((lang) => i18n.t(lang, key) !== key), key);
  }
});
