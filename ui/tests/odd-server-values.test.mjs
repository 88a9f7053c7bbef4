// Server values of the wrong kind through every view that shows server text: the dashboard's lesson
// cards, pane header and students list, the brief with its plan topic and errors to review, the study
// plan, the generations block, the student card with its lessons' homework and reports, the calendar
// panel with its form's lists, and the corner card. A value that is not a text with more than white
// space is left out or stands as the view's own word; a text with mark-up stays text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { HANG_LIMIT, useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';
import { row, ok, openCalendar } from './support/calendar.mjs';
import { openCorner, views } from './support/corner.mjs';

const env = useBrowser();

// The one table: what the server sent where it should have sent text, what a view shows of it, and
// what a report's list item shows of it (records and lists as their JSON text, as the report says).
const MARKUP = '<b>x</b>';
const VALUES = [
  { label: 'a record', value: {}, shown: '', item: '{}' },
  { label: 'a list', value: [1, 2], shown: '', item: '[1,2]' },
  { label: 'a number', value: 42, shown: '', item: '' },
  { label: 'null', value: null, shown: '', item: '' },
  { label: 'a flag', value: true, shown: '', item: '' },
  { label: 'an empty text', value: '', shown: '', item: '' },
  { label: 'a blank text', value: '   ', shown: '', item: '' },
  { label: 'a text with mark-up', value: MARKUP, shown: MARKUP, item: MARKUP },
];
// `lines` with the shown value first, when there is one.
const withShown = (shown, lines) => (shown === '' ? lines : [shown, ...lines]);

const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const at = (minutes) => new Date(NOW + 1000 + minutes * 60 * 1000).toISOString();
const DEMO_DONE = { [`kavro-demo-done:${SIGNED_IN.accountTutorId}`]: '1', 'kavro-demo-done': '1' };

// Student s<i> and lesson a<i> carry the table's value i in every text field the server fills.
const slots = VALUES.map(({ value }, i) => ({
  id: `a${i}`, studentId: `s${i}`, studentName: value, startsAt: at(60 + 40 * i), endsAt: at(90 + 40 * i), status: 'scheduled',
}));
const students = VALUES.map(({ value }, i) => ({ id: `s${i}`, name: value, consentActive: true }));
const preLesson = (value) => ({
  preLesson: { lastLesson: [value, 'Fractions'], recapitulate: value, newTopicSuggestions: [value, 'Ratios'], tutorNotes: value },
  protocolSummary: value,
  lessonDate: value,
  reviewDue: [{ id: 'r1', skill: value, errorCount: 2, detail: value }, { id: 'r2', skill: 'Signs', errorCount: 1 }],
});
const plan = (value) => ({ items: [{ id: 'p1', title: value, status: 'in_progress', position: 1 }, { id: 'p2', title: 'Powers', status: 'planned', position: 2 }] });
const generations = (value) => ({ items: [
  { id: 'g1', kind: 'homework', status: 'done', createdAt: value, source: 'desktop', files: [{ role: value, filename: value }, { role: 'conditions', filename: value }] },
  { id: 'g2', kind: 'plan', status: 'failed', errorCode: value, createdAt: '2026-03-09T15:04:00Z', source: 'desktop' },
] });
const topics = (value) => ({ groups: [{ group: 'lesson', items: [{ id: 't1', title: value }, { id: 't2', title: 'Fractions' }] }] });
const overview = (value, i) => ({
  name: value, subject: value, firstLessonAt: '2025-09-01T10:00:00Z', state: 'watch', lessonsTotal: 2, minutesTotal: 110,
  plan: { total: 2, done: 1, current: value },
  lessons: [
    { lessonId: `L${i}`, title: value, startedAt: '2026-03-03T10:00:00Z', minutes: 55, points: [value, 'Good pace'], summary: value, homework: [value, 'Solve 3 tasks'] },
    { lessonId: `M${i}`, title: 'Fractions', startedAt: '2026-02-24T10:00:00Z', minutes: 55, points: [], summary: value, homework: [value] },
  ],
  mistakes: [{ skill: value, errorCount: 2, lastErrorAt: '2026-03-01T10:00:00Z', detail: value }],
  mastered: [{ skill: value }, { skill: 'Tables' }],
  reasons: [{ code: 'recurring', skill: value, count: value }],
  trend: 'better',
});
const report = (value) => ({ report: { protocolSummary: value, homework: [value, 'Solve 3 tasks'], nextFocus: [value] } });

function dashAnswers(language) {
  const route = { '/api/v1/appointments': ok(slots), '/api/v1/students': ok(students), '/api/v1/lessons': ok([]) };
  const gens = { '/api/v1/generations?': ok({ items: [] }) };
  VALUES.forEach(({ value }, i) => {
    Object.assign(route, {
      [`/api/v1/students/s${i}/pre-lesson`]: ok(preLesson(value)),
      [`/api/v1/students/s${i}/plan`]: ok(plan(value)),
      [`/api/v1/students/s${i}/generation-topics`]: ok(topics(value)),
      [`/api/v1/students/s${i}/overview`]: ok(overview(value, i)),
      [`/api/v1/sessions/L${i}/`]: ok(report(value)),
    });
    Object.assign(gens, {
      [`/api/v1/generations?studentId=s${i}&`]: ok(generations(value)),
      [`/api/v1/generations/preview?studentId=s${i}&`]: ok({ conspect: { conspectLessonId: 'L1', conspectTitle: value, conspectDate: value } }),
    });
  });
  return bootAnswers({
    get_settings: { value: { ...SIGNED_IN, language } },
    calendar_api: { route },
    generations_api: { route: gens },
  });
}
async function openDash(language = 'en') {
  const p = await env.open({ clock: NOW, answers: dashAnswers(language), storage: DEMO_DONE, height: 900 });
  await p.settle();
  return p;
}
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);

// What a view (the elements under `scope`) must never show: a value turned into "[object …]", a list
// item, chip or button with nothing in it, or mark-up from the server made into elements.
const faults = (p, scope) => p.page.evaluate(([markup, sel]) => {
  const root = document.querySelector(sel);
  const found = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data.includes('[object')) found.push(`text: ${node.data}`);
  for (const el of root.querySelectorAll('*')) {
    for (const name of ['title', 'aria-label', 'placeholder', 'value']) {
      if ((el.getAttribute(name) ?? '').includes('[object')) found.push(`${name}: ${el.getAttribute(name)}`);
    }
  }
  const filled = root.querySelectorAll('.rep-bullets li, .dash-pre-list li, .stu-gone-chip, .gen-topic, .dash-pdf-btn, .dash-student-item, .line:not(.hidden), #buttons button');
  for (const el of filled) if (el.textContent.trim() === '') found.push(`empty: ${el.className || el.tagName}`);
  for (const el of root.querySelectorAll('b')) if (el.textContent === 'x') found.push(`mark-up made into ${markup}`);
  return found;
}, [MARKUP, scope]);
const DASHBOARD = '#dashboard';

// The pane's lesson context: header, brief, review, plan and generations, as the tutor reads them.
const lessonPane = (p) => p.page.evaluate(() => {
  const root = document.getElementById('dash-context-pane');
  const texts = (sel, from = root) => [...from.querySelectorAll(sel)].map((n) => n.textContent);
  return {
    name: texts('.dash-student-name')[0] ?? null,
    brief: [...root.querySelectorAll('.dash-pre-block')].map((b) => [b.querySelector('.dash-pre-lbl').textContent, ...texts('li', b)]),
    note: texts('.dash-pre-note'),
    review: [...root.querySelectorAll('.dash-review-list > li')].map((li) => [li.querySelector('.dash-review-skill').textContent, li.classList.contains('has-detail')]),
    plan: texts('.sp-item-title'),
    results: [...root.querySelectorAll('.gen-result')].map((r) => ({
      date: r.querySelector('.gen-result-date').textContent,
      files: [...r.querySelectorAll('.gen-files .dash-pdf-btn')].map((b) => [b.textContent, b.title]),
      status: r.querySelector('.gen-result-status')?.textContent ?? null,
    })),
  };
});

test('the dashboard: lesson cards, the pane, the brief, the plan and the generations leave odd values out', async () => {
  const p = await openDash();
  const cards = await p.page.evaluate(() => [...document.querySelectorAll('#dash-slots-list .dash-slot-name')].map((n) => [n.textContent, n.title]));
  assert.deepEqual(cards, VALUES.map(({ shown }) => [shown, shown]));
  // Students sort by name, the nameless ones first in the server's order; one without a name reads as
  // a dash, with no tooltip.
  const dash = '—';
  const list = await p.page.evaluate(() => [...document.querySelectorAll('#dash-students-list .nm')].map((n) => [n.textContent, n.title]));
  assert.deepEqual(list, VALUES.map(({ shown }) => [shown || dash, shown]));
  // The capture panel's student picker names the same students the same way.
  const picker = await p.page.evaluate(() => [...document.querySelectorAll('#session-student option')].map((o) => o.textContent));
  assert.deepEqual(picker.slice(1, -1).sort(), VALUES.map(({ shown }) => shown || dash).sort());
  for (const [i, { label, shown }] of VALUES.entries()) {
    await p.page.locator('#dash-slots-list .dash-slot-main').nth(i).click();
    await p.page.waitForFunction(() => document.querySelectorAll('#dash-context-pane .gen-result').length === 2, null, { timeout: HANG_LIMIT });
    const pane = await lessonPane(p);
    assert.equal(pane.name, shown, label);
    assert.deepEqual(pane.brief, [
      [await tr(p, 'dashLastLesson') + (shown ? ` · ${shown}` : ''), ...withShown(shown, ['Fractions'])],
      ...(shown ? [[await tr(p, 'dashRecapitulate'), shown], [await tr(p, 'dashPlanNow'), shown]] : []),
      [await tr(p, 'dashNewTopics'), ...withShown(shown, ['Ratios'])],
    ], label);
    assert.deepEqual(pane.note, withShown(shown, []), label);
    // An error to review with no text at all is left out.
    assert.deepEqual(pane.review, [...(shown ? [[shown, true]] : []), ['Signs', false]], label);
    assert.deepEqual(pane.plan, [shown, 'Powers'], label);
    const tasks = await tr(p, 'genFile_conditions');
    assert.deepEqual(pane.results, [
      { date: shown, files: [...(shown ? [[shown, shown]] : []), [tasks, shown]], status: null },
      { date: pane.results[1].date, files: [], status: `${await tr(p, 'genStatusFailed')} ${await tr(p, 'genErrGeneric')}` },
    ], label);
    // The homework composer's tags and the notes it will use.
    await p.page.locator('#dash-context-pane .gen-kind-btn').nth(1).click();
    await p.page.waitForFunction((loading) => document.querySelectorAll('#dash-context-pane .gen-topic').length > 0 &&
      document.querySelector('#dash-context-pane .gen-conspect').textContent !== loading, await tr(p, 'repLoading'), { timeout: HANG_LIMIT });
    assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('.gen-topic')].map((b) => [b.textContent, b.title])),
      [...(shown ? [[shown, shown]] : []), ['Fractions', 'Fractions']], label);
    assert.equal(await p.page.textContent('.gen-conspect'), await tr(p, 'genConspectUsed', { title: shown || dash, date: shown }), label);
    assert.deepEqual(await faults(p, DASHBOARD), [], label);
  }
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  await p.finish();
});

test('the student card and its lessons\' reports leave odd values out; homework makes no empty bullets', async () => {
  const p = await openDash();
  const date = (iso) => p.page.evaluate((d) => window.KAVRO_STUDENT_STATE.shortDate(d, 'en'), iso);
  const [since, newest, older] = [await date('2025-09-01T10:00:00Z'), await date('2026-03-03T10:00:00Z'), await date('2026-02-24T10:00:00Z')];
  // The students list keeps the table's order (the dashboard test shows it).
  for (const [i, { label, shown, item }] of VALUES.entries()) {
    await p.page.locator('#dash-students-list .dash-student-item').nth(i).click();
    await p.page.waitForFunction((name) => document.querySelector('#dash-context-pane .dash-student-name')?.textContent === name &&
      document.querySelectorAll('#dash-context-pane .stu-lesson').length === 2, shown, { timeout: HANG_LIMIT });
    const card = await p.page.evaluate(() => {
      const root = document.getElementById('dash-context-pane');
      const texts = (sel) => [...root.querySelectorAll(sel)].map((n) => n.textContent);
      return {
        info: texts('.dash-lesson-time'),
        planSub: root.querySelectorAll('.stu-tile-sub')[1].textContent,
        mistakesTile: [...root.querySelectorAll('.stu-tile')[3].children].map((n) => n.textContent).slice(1),
        titles: texts('.stu-lesson-title'),
        points: [...root.querySelectorAll('.stu-lesson')].map((l) => [...l.querySelectorAll('.stu-lesson-points li')].map((li) => li.textContent)),
        homework: texts('.stu-lesson-hw'),
        mistakes: [...root.querySelectorAll('.stu-mistake')].map((m) => [m.querySelector('.stu-mistake-skill').textContent, m.classList.contains('has-detail')]),
        gone: texts('.stu-gone-chip'),
        attention: texts('.stu-attention li'),
        columns: [...root.querySelectorAll('.stu-dyn-col')].map((c) => c.title),
      };
    });
    const hw = await tr(p, 'stuHomework');
    assert.deepEqual(card, {
      info: [[...withShown(shown, []), await tr(p, 'stuSince', { date: since })].join(' · ')],
      planSub: shown ? await tr(p, 'stuPlanNow', { topic: shown }) : await tr(p, 'stuPlanEmpty'),
      titles: [shown || await tr(p, 'stuUntitled'), 'Fractions'],
      points: [withShown(shown, ['Good pace']), withShown(shown, [])],
      homework: [`${hw}: ${withShown(shown, ['Solve 3 tasks']).join('; ')}`, ...(shown ? [`${hw}: ${shown}`] : [])],
      // A mistake with no text at all is left out of the list; the tile counts every record.
      mistakesTile: ['1', await tr(p, 'stuMistakesGone', { n: 2 })],
      mistakes: shown ? [[shown, true]] : [],
      gone: withShown(shown, ['Tables']),
      attention: [await tr(p, 'stuReason_recurring', { skill: shown }), await tr(p, 'stuTrend_better')],
      columns: [`Fractions · ${older}`, [...withShown(shown, []), newest].join(' · ')],
    }, label);
    // The newest lesson unfolds into its report: its homework and next focus without empty bullets.
    await p.page.locator('#dash-context-pane .stu-lesson-top').first().click();
    await p.page.waitForFunction(() => document.querySelector('#dash-context-pane .stu-lesson-body .rep-bullets') !== null, null, { timeout: HANG_LIMIT });
    const bullets = await p.page.evaluate(() => [...document.querySelectorAll('#dash-context-pane .stu-lesson-body .rep-bullets')]
      .map((ul) => [...ul.children].map((li) => li.textContent)));
    assert.deepEqual(bullets, [withShown(item, ['Solve 3 tasks']), ...(item ? [[item]] : [])], label);
    assert.deepEqual(await faults(p, DASHBOARD), [], label);
  }
  await p.finish();
});

test('the calendar panel and its form\'s lists leave odd names and subject names out', async () => {
  const rows = VALUES.map(({ value }, i) => row(`a${i}`, `s${i}`, 10, `${13 + i}:00`, `${13 + i}:30`, { studentName: value, subjectSlug: `x${i}` }));
  const p = await openCalendar(env, {
    rows,
    students: VALUES.map(({ value }, i) => ({ id: `s${i}`, name: value, consentActive: true, subjectSlug: `x${i}` })),
    subjects: VALUES.map(({ value }, i) => ({ slug: `x${i}`, nameRu: value, nameEn: value })),
    slugs: VALUES.map((_, i) => `x${i}`),
  });
  const read = () => p.page.evaluate(() => ({
    blocks: [...document.querySelectorAll('.cal-ev-name')].map((n) => n.textContent),
    rows: [...document.querySelectorAll('.cal-row .cal-name')].map((n) => [n.textContent, n.title]),
    radar: document.getElementById('cal-radar-body').textContent,
    students: [...document.querySelectorAll('#cal-student option')].map((o) => o.textContent),
    subjects: [...document.querySelectorAll('#cal-subject option')].map((o) => o.textContent),
  }));
  const names = VALUES.map(({ shown }) => shown);
  let panel = await read();
  assert.deepEqual(panel.blocks, names);
  // The radar's lesson is the first one: no name, and its subject without a name is its slug.
  assert.equal(panel.radar, `— · x0 · 13:00–13:30. ${await tr(p, 'calRadarHint')}`);
  assert.deepEqual(panel.students, [...names, await tr(p, 'calNewStudent')]);
  assert.deepEqual(panel.subjects.slice(1).sort(), VALUES.map(({ shown }, i) => shown || `x${i}`).sort());
  assert.deepEqual(await faults(p, '#calendar-card'), []);
  await p.page.click('#cal-view-day');
  await p.settle();
  panel = await read();
  assert.deepEqual(panel.rows, names.map((n) => [n, n]));
  // The form on each lesson names its student, or nobody.
  for (const [i, { label, shown }] of VALUES.entries()) {
    await p.page.locator('.cal-row').nth(i).locator('.cal-act').nth(1).click();
    await p.settle();
    assert.equal(await p.page.textContent('#cal-add-label'), await tr(p, 'calEditLesson', { name: shown }), label);
  }
  assert.deepEqual(await faults(p, '#calendar-card'), []);
  await p.finish();
});

test('the corner card names a lesson whose student name is no text as a lesson without a card', async () => {
  const p = await openCorner(env, { view: views.late('Anna') });
  const t = (key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_I18N.t('en', k, v), [key, vars]);
  const clock = await p.page.evaluate(() => window.KAVRO_CALENDAR_STATE.formatClock(65));
  const noCard = await t('cornerNoCard');
  for (const { label, value, shown } of VALUES) {
    const name = shown || noCard;
    await p.view(views.late(value));
    let card = await p.read();
    assert.equal(card.line1.text, await t('cornerDue', { name }), label);
    assert.deepEqual(await faults(p, '#card'), [], label);
    await p.view(views.recording({ student: value, next: views.next(value) }));
    card = await p.read();
    assert.deepEqual([card.line1.text, card.line2.text, card.buttons[0].text], [
      await t('cornerRunning', { name, clock }),
      await t('cornerSoon', { name, min: 10 }),
      shown ? await t('cornerHandoff', { from: shown, to: shown }) : await t('cornerHandoffNoCard', { to: noCard }),
    ], label);
    assert.deepEqual(await faults(p, '#card'), [], label);
  }
  await p.finish();
});

test('looks: the dashboard with odd values, in English and Russian', async () => {
  for (const language of ['en', 'ru']) {
    const p = await openDash(language);
    // The first lesson (a record for every text) with its brief, plan and generations.
    await p.page.waitForFunction(() => document.querySelectorAll('#dash-context-pane .gen-result').length === 2, null, { timeout: HANG_LIMIT });
    await p.page.clock.runFor(1000);
    await env.shot(p.page, `dashboard-odd-values-lesson-${language}`);
    // The lesson whose texts carry mark-up, scrolled to its review and plan.
    await p.page.locator('#dash-slots-list .dash-slot-main').last().click();
    await p.page.waitForFunction(() => document.querySelectorAll('#dash-context-pane .gen-result').length === 2, null, { timeout: HANG_LIMIT });
    await p.page.locator('#dash-context-pane .dash-review').scrollIntoViewIfNeeded();
    await env.shot(p.page, `dashboard-odd-values-markup-${language}`);
    // The first student's card, its newest lesson unfolded.
    await p.page.locator('#dash-students-list .dash-student-item').first().click();
    await p.page.waitForFunction(() => document.querySelectorAll('#dash-context-pane .stu-lesson').length === 2, null, { timeout: HANG_LIMIT });
    await p.page.locator('#dash-context-pane .stu-lesson-top').first().click();
    await p.page.waitForFunction(() => document.querySelector('#dash-context-pane .stu-lesson-body .rep-bullets') !== null, null, { timeout: HANG_LIMIT });
    await env.shot(p.page, `dashboard-odd-values-student-${language}`);
    await p.page.locator('#dash-context-pane .stu-lesson-body .rep-bullets').first().scrollIntoViewIfNeeded();
    await env.shot(p.page, `dashboard-odd-values-student-lesson-${language}`);
    await p.finish();
  }
});
