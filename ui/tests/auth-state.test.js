'use strict';
// The rules of the sign-in and sign-up card.
const test = require('node:test');
const assert = require('node:assert/strict');
const { readFileSync } = require('node:fs');
const { join } = require('node:path');
const auth = require('../auth-state.js');

test('the account site is the origin the shell admits as the frame source', () => {
  const header = readFileSync(join(__dirname, '..', '..', 'src', 'shell', 'app_config.h'), 'utf8');
  const m = header.match(/kAccountSiteOrigin\s*=\s*"([^"]*)"/);
  assert.ok(m, 'app_config.h names the account site');
  assert.equal(auth.ACCOUNT_SITE, m[1]);
  assert.equal(auth.CAPTCHA_URL, `${m[1]}/captcha.html`);
  assert.doesNotMatch(auth.ACCOUNT_SITE, /\/$/);
  assert.match(auth.DEFAULT_SERVER_URL, /^https:\/\/[^/]+$/);
});

test('legal documents live under the account site; anything else has no address', () => {
  const legal = `${auth.ACCOUNT_SITE}/legal/`;
  for (const [doc, url] of [
    ['offer', `${legal}offer.html`], ['privacy', `${legal}privacy.html`], ['personal_data', `${legal}personal-data.html`],
    ['recording', `${legal}recording.html`], ['marketing', `${legal}marketing.html`],
    ['toString', null], ['', null], [undefined, null], ['../offer', null],
  ]) {
    assert.equal(auth.legalUrl(doc), url, String(doc));
  }
  for (const doc of auth.DOCUMENTS) assert.ok(auth.legalUrl(doc), doc);
});

test('invite codes lose white space, hyphens and underscores and are upper-cased', () => {
  for (const [raw, code] of [
    ['ab-cd_ef 12', 'ABCDEF12'], ['  x\t-\n_y ', 'XY'], ['KAV-RO', 'KAVRO'], ['', ''], ['  - _ ', ''],
    [undefined, ''], [null, ''], [42, ''],
  ]) {
    assert.equal(auth.normalizeInvite(raw), code, JSON.stringify(raw));
  }
});

test('step 1 reports each problem alone, and the first one when there are several', () => {
  const good = { name: 'Ann', email: 'ann@example.com', password: 'secret-12', repeat: 'secret-12' };
  assert.equal(auth.checkStart(good), null);
  const cases = [
    [{ name: '   ' }, 'authErrName'],
    [{ name: undefined }, 'authErrName'],
    [{ email: 'ann' }, 'authErrEmail'],
    [{ email: 'ann@example' }, 'authErrEmail'],
    [{ email: 'ann@example.c' }, 'authErrEmail'],
    [{ email: 'a n@example.com' }, 'authErrEmail'],
    [{ email: 'ann@@example.com' }, 'authErrEmail'],
    [{ email: '@example.com' }, 'authErrEmail'],
    [{ email: 'ann@exa mple.com' }, 'authErrEmail'],
    [{ email: '  ann@example.com  ' }, null],
    [{ email: 'ann@mail.example.co' }, null],
    [{ password: 'short7!', repeat: 'short7!' }, 'authErrPassword'],
    [{ password: 'x'.repeat(8), repeat: 'x'.repeat(8) }, null],
    [{ password: 'x'.repeat(128), repeat: 'x'.repeat(128) }, null],
    [{ password: 'x'.repeat(129), repeat: 'x'.repeat(129) }, 'authErrPassword'],
    [{ password: '        ', repeat: '        ' }, null],
    [{ repeat: 'secret-13' }, 'authErrPasswordMatch'],
    [{ repeat: 'secret-12 ' }, 'authErrPasswordMatch'],
    // In order: name, e-mail, password, repetition.
    [{ name: '', email: 'bad', password: 'x', repeat: 'y' }, 'authErrName'],
    [{ email: 'bad', password: 'x', repeat: 'y' }, 'authErrEmail'],
    [{ password: 'x', repeat: 'y' }, 'authErrPassword'],
  ];
  for (const [change, key] of cases) assert.equal(auth.checkStart({ ...good, ...change }), key, JSON.stringify(change));
  assert.equal(auth.checkStart(undefined), 'authErrName');
});

test('consents: every combination of the three ticks', () => {
  for (const terms of [false, true]) {
    for (const personalData of [false, true]) {
      for (const marketing of [false, true]) {
        const ticks = { terms, personalData, marketing };
        const label = JSON.stringify(ticks);
        assert.equal(auth.canRegister(ticks), terms && personalData, label);
        assert.equal(auth.checkConsents(ticks), terms && personalData ? null : 'authErrConsent', label);
        const expected = [
          ...(terms ? ['offer', 'privacy', 'recording'] : []),
          ...(personalData ? ['personal_data'] : []),
          ...(marketing ? ['marketing'] : []),
        ];
        assert.deepEqual(auth.acceptedDocuments(ticks), expected, label);
      }
    }
  }
  assert.equal(auth.canRegister({ terms: 'yes', personalData: 1 }), false);
  assert.deepEqual(auth.acceptedDocuments(undefined), []);
  // Registering takes every document the server requires.
  assert.deepEqual([...auth.acceptedDocuments({ terms: true, personalData: true })].sort(), [...auth.DOCUMENTS].sort());
});

test('subjects: at least one real slug; popular ones first, then the catalogue order', () => {
  for (const [slugs, key] of [
    [['math'], null], [[' art ', ''], null], [[], 'authErrSubjects'], [['', '  '], 'authErrSubjects'],
    [undefined, 'authErrSubjects'], [[null, 3], 'authErrSubjects'],
  ]) {
    assert.equal(auth.checkSubjects(slugs), key, JSON.stringify(slugs));
  }
  for (const [slugs, order] of [
    [['art', 'physics', 'music', 'math', 'english'], ['math', 'english', 'physics', 'art', 'music']],
    [['informatics', 'chemistry', 'russian', 'physics', 'english', 'math'],
      ['math', 'english', 'russian', 'physics', 'chemistry', 'informatics']],
    [['music', 'art', 'music', ' art', ''], ['music', 'art']],
    [['chemistry', 'chemistry', 'geo'], ['chemistry', 'geo']],
    [[], []],
  ]) {
    assert.deepEqual(auth.subjectOrder(slugs), order, JSON.stringify(slugs));
  }
});

test('a captcha only for servers off this machine, and for addresses that do not parse', () => {
  for (const [url, needed] of [
    ['http://localhost', false], ['https://localhost:8443/api', false], ['http://LOCALHOST:80', false],
    ['http://127.0.0.1:9', false], ['https://127.0.0.1', false], ['ws://127.0.0.1:1/', false],
    ['http://[::1]:8080', false], ['https://[::1]', false], ['  http://127.0.0.1:5000  ', false],
    ['https://api.kavro.app', true], ['http://127.0.0.2', true], ['http://localhost.example.com', true],
    ['http://[::2]', true], ['127.0.0.1:9', true], ['localhost', true], ['not a url', true], ['', true],
    [undefined, true],
  ]) {
    assert.equal(auth.needsCaptcha(url), needed, String(url));
  }
});

test('captcha messages: only from the account site, from the frame itself, with our source', () => {
  const frame = { name: 'frame' };
  const other = { name: 'other' };
  const msg = (data, origin = auth.ACCOUNT_SITE, source = frame) => ({ origin, source, data });
  const ours = (data) => ({ source: 'kavro-captcha', ...data });
  for (const [label, event, expected] of [
    ['ready', msg(ours({ type: 'ready' })), { type: 'ready' }],
    ['token', msg(ours({ type: 'token', token: 'tok-1' })), { type: 'token', token: 'tok-1' }],
    ['token without text', msg(ours({ type: 'token', token: '' })), null],
    ['token without a token', msg(ours({ type: 'token' })), null],
    ['token that is no text', msg(ours({ type: 'token', token: 7 })), null],
    ['expired', msg(ours({ type: 'expired' })), { type: 'expired' }],
    ['unknown type', msg(ours({ type: 'error' })), null],
    ['wrong origin', msg(ours({ type: 'token', token: 't' }), 'https://evil.example'), null],
    ['origin with a trailing slash', msg(ours({ type: 'ready' }), `${auth.ACCOUNT_SITE}/`), null],
    ['origin over http', msg(ours({ type: 'ready' }), auth.ACCOUNT_SITE.replace('https:', 'http:')), null],
    ['another frame', msg(ours({ type: 'token', token: 't' }), auth.ACCOUNT_SITE, other), null],
    ['no source window', msg(ours({ type: 'ready' }), auth.ACCOUNT_SITE, null), null],
    ['wrong source', msg({ source: 'other', type: 'token', token: 't' }), null],
    ['no source', msg({ type: 'ready' }), null],
    ['text data', msg('{"source":"kavro-captcha","type":"ready"}'), null],
    ['null data', msg(null), null],
    ['no event', undefined, null],
  ]) {
    assert.deepEqual(auth.parseCaptchaMessage(event, frame), expected, label);
  }
  // Without the frame's window nothing is believed.
  assert.equal(auth.parseCaptchaMessage(msg(ours({ type: 'ready' }), auth.ACCOUNT_SITE, undefined), undefined), null);
});

test('registration refusals with a text of the card; anything else falls back', () => {
  for (const [code, key] of [
    ['consent_required', 'authErrConsent'], ['captcha_failed', 'authErrCaptcha'],
    ['captcha_unavailable', 'authErrCaptchaDown'], ['email_unavailable', 'authErrMail'],
    ['invite_code_invalid', 'authErrInvite'], ['invite_code_own', 'authErrInviteOwn'],
  ]) {
    assert.deepEqual(auth.registerError({ kind: 'validation', code }), [key, {}], code);
  }
  for (const err of [{ kind: 'validation', code: 'weird' }, { kind: 'server', code: null }, { code: 'toString' },
    'invite_code_own', null, undefined]) {
    assert.equal(auth.registerError(err), null, JSON.stringify(err));
  }
});

test('the panes and the published constants', () => {
  assert.deepEqual(auth.AUTH_PANES, ['login', 'reg1', 'reg2', 'reg3', 'captcha', 'sent']);
  assert.deepEqual(auth.DOCUMENTS, ['offer', 'privacy', 'personal_data', 'recording']);
  assert.deepEqual(auth.TERMS_DOCUMENTS, ['offer', 'privacy', 'recording']);
  assert.deepEqual(auth.POPULAR_SUBJECTS, ['math', 'english', 'russian', 'physics', 'chemistry', 'informatics']);
  assert.ok(Object.isFrozen(auth) && Object.isFrozen(auth.DOCUMENTS));
});
