'use strict';
// The partner tab's view of the referral summary.
const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../partner-state.js');

test('durations always show hours and minutes', () => {
  const cases = [
    [125, 'en', '2 h 5 min'],
    [600, 'ru', '10 ч 0 мин'],
    [59.6, 'en', '1 h 0 min'],
    [0, 'es', '0 h 0 min'],
    [-5, 'en', '0 h 0 min'],
    [undefined, 'en', '0 h 0 min'],
    ['abc', 'pt-BR', '0 h 0 min'],
    [Infinity, 'en', '0 h 0 min'],
    ['90', 'en', '1 h 30 min'],
  ];
  for (const [minutes, lang, want] of cases) assert.equal(P.time(minutes, lang), want, `${minutes} ${lang}`);
});

test('the view of a summary', () => {
  assert.deepEqual(P.view({ code: 'ab12cd', earnedMinutes: 125, referrals: [
    { name: 'Ann <b>', minutes: 61, email: 'ann@example.com', id: 7 }, { minutes: 5 }, { name: '  ', minutes: -1 }, null,
  ] }, 'en'), {
    code: 'AB12CD', total: '2 h 5 min',
    rows: [{ name: 'Ann <b>', time: '1 h 1 min' }, { name: '—', time: '0 h 5 min' }, { name: '—', time: '0 h 0 min' },
      { name: '—', time: '0 h 0 min' }],
    empty: false,
  });
  assert.deepEqual(P.view({ code: 5, referrals: 'none' }, 'en'), { code: '', total: '0 h 0 min', rows: [], empty: true });
  assert.deepEqual(P.view(null, 'ru'), { code: '', total: '0 ч 0 мин', rows: [], empty: true });
});

test('error keys and the copy caption', () => {
  const cases = [
    [{ status: 'ok', summary: {} }, null],
    [{ status: 'unauthorized' }, 'ptnErrAuth'],
    [{ status: 'no_server' }, 'ptnNoServer'],
    [{ status: 'offline' }, 'ptnErrNetwork'],
    [{ status: 'server_error' }, 'ptnErrNetwork'],
    [null, 'ptnErrNetwork'],
    ['ok', 'ptnErrNetwork'],
  ];
  for (const [reply, want] of cases) assert.equal(P.errorKey(reply), want, JSON.stringify(reply));
  assert.equal(P.copyCaptionKey(true), 'ptnCopied');
  assert.equal(P.copyCaptionKey(false), null);
});
