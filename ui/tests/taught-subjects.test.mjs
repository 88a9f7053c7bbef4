// The taught subjects in the settings window with the fake shell: painting by the language's
// collation, names as text, the last subject kept without a request, a save with calendar_refresh,
// a failed save restored, and an older save's answer dropped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const I18N = require('../i18n.js');
const env = useBrowser();
const en = (key, vars) => I18N.t('en', key, vars);

const SUBJECTS = [
  { slug: 'physics', nameRu: 'Физика', nameEn: 'Physics' },
  { slug: 'algebra', nameRu: 'Алгебра', nameEn: 'Algebra' },
  { slug: 'evil', nameRu: '', nameEn: '<img src=x id=evil>' },
  { slug: 'chem', nameRu: 'Химия' },
];
function answers(me, patch) {
  return bootAnswers({
    calendar_refresh: { value: null },
    list_devices: { value: { inputs: [], outputs: [] } },
    calendar_api: { route: {
      '/api/v1/': { value: { status: 200, body: [] } },
      '/api/v1/subjects': { value: { status: 200, body: SUBJECTS } },
      '/api/v1/tutors/me': me,
      ...(patch ? {} : {}),
    } },
  });
}
const rows = (p) => p.page.$$eval('#teach-list label', (ls) => ls.map((l) => [l.querySelector('input').value, l.textContent, l.querySelector('input').checked]));
const patches = async (p) => (await p.calls('calendar_api')).filter((c) => c.args.method === 'PATCH').map((c) => c.args.body.subjectSlugs);

test('taught subjects: painting, the last subject kept, saves, failures and stale answers', async () => {
  const p = await env.open({ answers: answers({ value: { status: 200, body: { subjectSlugs: ['algebra'] } } }) });
  await p.page.click('#settings-btn');
  await p.settle();
  assert.equal(await p.page.isVisible('#teach-box'), true);
  assert.equal(await p.page.textContent('#lbl-teach'), en('teachLabel'));
  assert.deepEqual(await rows(p), [
    ['evil', '<img src=x id=evil>', false], ['algebra', 'Algebra', true], ['chem', 'Химия', false], ['physics', 'Physics', false],
  ].sort((a, b) => new Intl.Collator('en').compare(a[1], b[1])));
  assert.equal(await p.page.$$eval('#evil', (l) => l.length), 0);
  assert.equal(await p.page.textContent('#teach-summary'), 'Algebra');
  await p.page.click('#teach-summary');

  // The last subject cannot be unticked, and nothing is sent.
  await p.page.click('#teach-list input[value="algebra"]');
  await p.settle();
  assert.equal(await p.page.isChecked('#teach-list input[value="algebra"]'), true);
  assert.equal(await p.page.textContent('#toast'), en('teachNeedOne'));
  assert.deepEqual(await patches(p), []);

  // A save: shown at once, the reply's set kept, the calendar told.
  await p.answer('calendar_api', { value: { status: 200, body: { subjectSlugs: ['algebra', 'physics'] } } });
  await p.page.click('#teach-list input[value="physics"]');
  await p.settle();
  assert.deepEqual(await patches(p), [['algebra', 'physics']]);
  assert.equal(await p.page.textContent('#teach-summary'), 'Physics, Algebra', 'catalogue order');
  assert.equal((await p.calls('calendar_refresh')).length, 1);

  // A failed save restores the set.
  await p.answer('calendar_api', { value: { status: 500, body: {} } });
  await p.page.click('#teach-list input[value="chem"]');
  await p.settle();
  assert.equal(await p.page.isChecked('#teach-list input[value="chem"]'), false);
  assert.equal(await p.page.textContent('#toast'), en('teachSaveErr'));

  // Two saves in flight: the older answer, arriving last, is dropped.
  await p.answer('calendar_api', { hold: true });
  await p.page.click('#teach-list input[value="chem"]');
  await p.page.click('#teach-list input[value="evil"]');
  await p.settle();
  await p.release('calendar_api', { value: { status: 200, body: { subjectSlugs: ['algebra', 'physics', 'chem', 'evil'] } } }, 1);
  await p.release('calendar_api', { value: { status: 200, body: { subjectSlugs: ['algebra', 'physics', 'chem'] } } }, 0);
  await p.settle();
  assert.deepEqual((await rows(p)).filter((r) => r[2]).map((r) => r[0]).sort(), ['algebra', 'chem', 'evil', 'physics']);
  assert.deepEqual(await env.axe(p.page), []);
  await env.shot(p.page, 'taught-subjects');
  await p.finish();
});

test('a failed load hides the box', async () => {
  const p = await env.open({ answers: answers({ value: { status: 500, body: {} } }) });
  await p.page.click('#settings-btn');
  await p.settle();
  assert.equal(await p.page.isVisible('#teach-box'), false);
  await p.finish();
});
