'use strict';
// The beta survey window's rules: which survey is asked about, and the tester's progress.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const B = require('../beta-state.js');

const URL2 = `${B.FORMS_PREFIX}week-1`;
const record = (over = {}, entry = {}) => ({
  participant: true, pendingSurvey: 2,
  surveys: [{ no: 1, completedAt: '2026-03-01T10:00:00Z', available: true, url: `${B.FORMS_PREFIX}first` },
    { no: 2, completedAt: null, available: true, url: URL2, ...entry }],
  recordedMinutes: 119, requiredMinutes: 600, ...over,
});

test('surveyToAsk', () => {
  const now = 1_000_000;
  const cases = [
    // label, record, snoozed until, survey asked about (url) or null
    ['due', record(), 0, URL2],
    ['no record', null, 0, null],
    ['not a participant', record({ participant: false }), 0, null],
    ['nothing due', record({ pendingSurvey: null }), 0, null],
    ['completed', record({}, { completedAt: '2026-03-09T10:00:00Z' }), 0, null],
    ['unavailable', record({}, { available: false }), 0, null],
    ['foreign address', record({}, { url: 'https://evil.example/forms.kavro.app/' }), 0, null],
    ['prefix without its slash', record({}, { url: B.FORMS_PREFIX.slice(0, -1) + '.evil.example/x' }), 0, null],
    ['address not text', record({}, { url: 42 }), 0, null],
    ['missing entry', record({ pendingSurvey: 3 }), 0, null],
    ['snoozed', record(), now + 1, null],
    ['snooze over', record(), now, URL2],
  ];
  for (const [label, beta, snoozed, url] of cases) {
    const got = B.surveyToAsk(beta, now, snoozed);
    assert.equal(got ? got.url : null, url, label);
  }
  assert.ok(B.FORMS_PREFIX.startsWith('https://') && B.FORMS_PREFIX.endsWith('/'));
  assert.equal(B.shownPath(3), '/api/v1/beta/surveys/3/shown');
});

test('progress', () => {
  assert.deepEqual(B.progress(record()), { hours: 1, hoursNeeded: 10, surveys: 1, surveysNeeded: 3, counts: true });
  assert.equal(B.progress(record({ requiredMinutes: 30 })).hoursNeeded, 10);
  const four = record({
    pendingSurvey: 4,
    surveys: [1, 2, 3, 4].map((no) => ({ no, completedAt: no === 4 ? null : 'x', available: true, url: URL2 }))
      .concat([{ no: 4, completedAt: 'x' }]),
  });
  assert.deepEqual(B.progress(four), { hours: 1, hoursNeeded: 10, surveys: 3, surveysNeeded: 3, counts: false });
  const custom = B.progress(record({ requiredSurveys: [1, 2, 3, 4], pendingSurvey: 4 }));
  assert.equal(custom.surveysNeeded, 4);
  assert.equal(custom.counts, true);
  assert.deepEqual(B.progress(null), { hours: 0, hoursNeeded: 10, surveys: 0, surveysNeeded: 3, counts: false });
});
