// The student card in the dashboard's pane with the fake shell: header, tiles, what to watch, the
// lesson-by-lesson chart, mistakes, the lesson rows that unfold into their report and stay unfolded
// through a language switch, and answers that arrive after the tutor picked someone else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';
import { selectTextIn } from './support/editing.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const EVIL = '<img src=x onerror="window.__pwned=1">';
const ok = (body) => ({ value: { status: 200, body } });
const STUDENTS = [{ id: 's1', name: 'Anna', consentActive: true }, { id: 's2', name: 'Boris', consentActive: true }];

// Lesson n (1 = newest) of a list; `day` counts back from 10 March.
function lesson(n, extra = {}) {
  const day = String(28 - n).padStart(2, '0');
  return {
    lessonId: `L${n}`, title: `Lesson ${n}`, startedAt: `2026-02-${day}T10:00:00Z`, minutes: 55, tone: ['good', 'mixed', 'hard'][n % 3],
    independence: { solo: n, hint: 1, guided: 1, unsolved: 1 }, points: [`Point ${n}`], summary: '', homework: [],
    ...extra,
  };
}
const lessons = (count, extra) => Array.from({ length: count }, (_, i) => lesson(i + 1, extra));

function overview(over = {}) {
  return {
    name: `Anna ${EVIL}`, subject: 'Maths', firstLessonAt: '2025-09-01T10:00:00Z', nextLessonAt: '2026-03-12T15:30:00Z',
    state: 'attention', lessonsTotal: 3, minutesTotal: 640,
    plan: { total: 4, done: 1, current: `Fractions ${EVIL}` },
    lessons: [
      lesson(1, { independence: { solo: 8, unsolved: 2 }, title: `Title ${EVIL}`, homework: ['Ex 1', `Ex 2 ${EVIL}`], points: [' ', ''], summary: 'Did sums. And more.' }),
      lesson(2, { independence: { solo: 6, unsolved: 4 }, tone: undefined }),
      lesson(3, { independence: { solo: 7, hint: 3 } }),
      lesson(4, { independence: { solo: 5, unsolved: 5 } }),
      lesson(5, { independence: { solo: 1, guided: 1 } }),
      lesson(6, { independence: { solo: 2, unsolved: 2 }, minutes: null }),
    ],
    mistakes: [{ skill: `Signs ${EVIL}`, errorCount: 1, lastErrorAt: '2026-03-01T10:00:00Z', detail: 'minus times minus' },
      { skill: 'Roots', errorCount: 0 }, { skill: 'Powers', errorCount: 4 }],
    mastered: [{ skill: 'Tables' }],
    reasons: [{ code: 'recurring', skill: `Signs ${EVIL}` }, { code: 'unknown_code', skill: 'x' }, { code: 'long_gap', days: 12 }],
    trend: 'better',
    ...over,
  };
}

function answers(overviews, extra = {}) {
  return bootAnswers({
    calendar_api: {
      route: {
        '/api/v1/appointments': ok([]),
        '/api/v1/students': ok(STUDENTS),
        '/api/v1/lessons': ok([]),
        '/api/v1/students/s1/overview': overviews.s1 ?? ok(overview()),
        '/api/v1/students/s2/overview': overviews.s2 ?? ok(overview({ name: 'Boris' })),
        ...extra,
      },
    },
  });
}
async function openCard(overviews = {}, options = {}) {
  const p = await env.open({ clock: NOW, answers: answers(overviews, options.extra), ...options.open });
  await p.settle();
  if (options.pick !== false) {
    await p.page.click('#dash-students-list .dash-student-item:nth-child(1)');
    await p.settle();
  }
  return p;
}
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const card = (p) => p.page.evaluate(() => {
  const root = document.getElementById('dash-context-pane');
  const text = (sel, from = root) => [...from.querySelectorAll(sel)].map((n) => n.textContent);
  return {
    sections: text(':scope > section > h3'),
    children: [...root.children].map((c) => c.className),
    name: text('.dash-student-name')[0] ?? null,
    info: text('.dash-lesson-time')[0] ?? null,
    chip: [...root.querySelectorAll('.stu-state')].map((c) => [c.className, c.textContent])[0] ?? null,
    tiles: [...root.querySelectorAll('.stu-tile')].map((t) => [t.querySelector('.stu-tile-val').textContent, t.querySelector('.stu-tile-sub').textContent, t.querySelector('.stu-bar-fill')?.style.width ?? null]),
    attention: text('.stu-attention li'),
    attentionClass: root.querySelector('.stu-attention')?.className ?? null,
    dynRow: root.querySelector('.stu-dyn-row')?.className ?? null,
    columns: [...root.querySelectorAll('.stu-dyn-col')].map((c) => [c.title, [...c.querySelectorAll('.stu-dyn-seg')].map((s) => `${s.classList[1]}:${s.style.height}`), c.querySelector('.stu-dyn-dot').className]),
    legend: [...root.querySelectorAll('.stu-dyn-legend > *')].map((n) => n.className === 'stu-legend-break' ? '|' : n.querySelector('.stu-legend-swatch').classList[2]),
    mistakes: [...root.querySelectorAll('.stu-mistake-top')].map((m) => [...m.children].filter((n) => !n.matches('.stu-mistake-when')).map((n) => n.textContent).join(' ')),
    when: text('.stu-mistake-when'),
    gone: text('.stu-gone-chip'),
    rows: [...root.querySelectorAll('.stu-lesson')].map((r) => ({
      top: r.querySelector('.stu-lesson-top').textContent,
      points: text('.stu-lesson-points li', r),
      hw: r.querySelector('.stu-lesson-hw')?.textContent ?? null,
      open: r.classList.contains('open'),
      body: r.querySelector('.stu-lesson-body').classList.contains('hidden') ? null : r.querySelector('.stu-lesson-body').textContent,
    })),
    more: text('.stu-more'),
    notes: text('.cal-empty, .cal-note'),
    foreign: root.querySelectorAll('img, script').length,
  };
});

test('the card of a student: header, tiles, what to watch, the chart, mistakes and lessons', async () => {
  const p = await openCard();
  const c = await card(p);
  const t = (k, v) => tr(p, k, v);
  assert.equal(c.foreign, 0);
  assert.equal(c.name, `Anna ${EVIL}`);
  assert.match(c.info, /^Maths · since \S+ \S+ · next lesson \S+/);
  assert.deepEqual(c.chip, ['stu-state attention', await t('stuState_attention')]);
  assert.deepEqual(c.sections, [await t('stuAttention'), await t('stuDynamics'), await t('stuMistakes'), await t('stuAllLessons', { n: 6 })]);
  assert.deepEqual(c.tiles, [
    ['3', await t('stuHoursMinutes', { h: 10, m: 40 }), null],
    [await t('stuPlanOf', { done: 1, total: 4 }), await t('stuPlanNow', { topic: `Fractions ${EVIL}` }), '25%'],
    // 80, 60 and 70 against 50, 50 and 50.
    ['70%', await t('stuSoloWas', { arrow: '↑', before: 50 }), null],
    ['3', await t('stuMistakesGone', { n: 1 }), null],
  ]);
  assert.deepEqual(c.attention, [await t('stuReason_recurring', { skill: `Signs ${EVIL}` }), await t('stuReason_long_gap', { days: 12 }), await t('stuTrend_better')]);
  assert.equal(c.attentionClass, 'rep-bullets stu-attention attention');
  // Oldest on the left; segments unsolved, guided, hint, solo from the bottom.
  assert.deepEqual(c.columns.map((col) => col[0].split(' · ')[0]), ['Lesson 6', 'Lesson 5', 'Lesson 4', 'Lesson 3', 'Lesson 2', `Title ${EVIL}`]);
  assert.deepEqual(c.columns[0][1], ['unsolved:50%', 'solo:50%']);
  assert.deepEqual(c.columns[3][1], ['hint:30%', 'solo:70%']);
  assert.equal(c.columns[4][2], 'stu-dyn-dot good', 'a missing tone is good');
  assert.deepEqual(c.legend, ['solo', 'hint', 'guided', 'unsolved', '|', 'good', 'mixed', 'hard']);
  assert.equal(c.dynRow, 'stu-dyn-row');
  // ×1 shows, ×0 does not.
  assert.deepEqual(c.mistakes, [`Signs ${EVIL} ×1`, 'Roots', 'Powers ×4']);
  assert.deepEqual(c.when, ['Mar 1'], 'a missing date shows nothing');
  assert.deepEqual(c.gone, ['Tables']);
  assert.equal(c.rows.length, 6);
  assert.deepEqual([c.rows[0].points, c.rows[0].hw], [['Did sums.'], `${await t('stuHomework')}: Ex 1; Ex 2 ${EVIL}`]);
  assert.ok(c.rows[0].top.includes(`Title ${EVIL}`) && c.rows[0].top.endsWith(await t('stuOpenConspect')));
  assert.ok(!c.rows[5].top.includes(await t('stuMinutes', { m: 55 })) && c.rows[4].top.includes(await t('stuMinutes', { m: 55 })));
  // A mistake with a detail opens on a click.
  await p.page.click('.stu-mistake.has-detail');
  assert.equal(await p.page.evaluate(() => document.querySelector('.stu-mistake.has-detail').classList.contains('open')), true);
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
  await p.finish();
});

test('a lesson row unfolds into its report once; a failed report is not asked again', async () => {
  const p = await openCard({}, {
    extra: {
      '/api/v1/sessions/L1/report': ok({ report: { protocolSummary: `Summary ${EVIL}`, homework: ['Read'] } }),
      '/api/v1/sessions/L2/report': { value: { status: 500, body: null } },
    },
  });
  const reports = async () => (await p.calls('calendar_api')).map((c) => c.args.path).filter((x) => x.startsWith('/api/v1/sessions/'));
  const row = (n) => p.page.locator('.stu-lesson').nth(n).locator('.stu-lesson-top');
  await row(0).click();
  await p.settle();
  let c = await card(p);
  assert.equal(c.rows[0].open, true);
  assert.ok(c.rows[0].body.includes(`Summary ${EVIL}`), c.rows[0].body);
  assert.ok(c.rows[0].top.endsWith(await tr(p, 'stuCloseConspect')));
  await row(0).click();
  await row(0).click();
  await p.settle();
  c = await card(p);
  assert.equal(c.rows[0].open, true);
  await row(1).click();
  await p.settle();
  await row(1).click();
  await row(1).click();
  await p.settle();
  c = await card(p);
  assert.equal(c.rows[1].body, await p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 500, body: null })));
  assert.deepEqual(await reports(), ['/api/v1/sessions/L1/report', '/api/v1/sessions/L2/report']);
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  await p.finish();
  for (const theme of ['light', 'dark']) {
    const shown = await openCard({}, {
      open: { storage: { 'kavro-theme': theme } },
      extra: { '/api/v1/sessions/L1/report': ok({ report: { protocolSummary: 'Summary', homework: ['Read'] } }) },
    });
    await shown.page.locator('.stu-lesson').nth(0).locator('.stu-lesson-top').click();
    await shown.settle();
    await shown.page.evaluate(() => document.querySelector('.stu-lesson').scrollIntoView());
    await env.shot(shown.page, `student-card-lesson-open-${theme}`);
    await shown.finish();
  }
});

test('a language switch keeps the unfolded rows open, a notes edit in one under way, and all rows shown; not for another student', async () => {
  const notes = '\\documentclass{article}\n\\begin{document}\nFirst paragraph.\n\\end{document}\n';
  const p = await openCard({ s1: ok(overview({ lessons: lessons(9) })) }, { extra: {
    '/api/v1/sessions/L1/report': ok({ report: { protocolSummary: 'Summary one', conspectLatex: notes } }),
    '/api/v1/sessions/L9/report': ok({ report: { protocolSummary: 'Summary nine' } }),
  } });
  const row = (n) => p.page.locator('.stu-lesson').nth(n);
  await p.page.click('.stu-more');
  await row(0).locator('.stu-lesson-top').click();
  await row(8).locator('.stu-lesson-top').click();
  await p.settle();
  await row(0).locator('.rep-conspect-summary').click();
  await row(0).locator('.rep-conspect-edit').click();
  await p.settle();
  await selectTextIn(p.page, '.stu-lesson .cs-editor', 'paragraph.', 'end');
  await p.page.keyboard.type(' Kept');
  const edit = () => p.page.evaluate(() => document.querySelector('.stu-lesson.open .cs-editor')?.textContent ?? null);
  assert.match(await edit(), /First paragraph\. Kept/);
  for (const language of ['ru', 'es']) {
    await p.page.evaluate((code) => window.KAVRO_HOST.setLanguage(code), language);
    await p.settle();
    const c = await card(p);
    assert.deepEqual(c.rows.map((r) => r.open), [true, false, false, false, false, false, false, false, true], language);
    assert.deepEqual([c.rows.length, c.more], [9, []], language);
    assert.ok(c.rows[0].top.endsWith(await tr(p, 'stuCloseConspect')), `${language}: ${c.rows[0].top}`);
    assert.ok(c.rows[8].body.includes('Summary nine'), `${language}: ${c.rows[8].body}`);
    assert.match(await edit(), /First paragraph\. Kept/, language);
    assert.equal(c.sections.at(-1), await tr(p, 'stuAllLessons', { n: 9 }), language);
    if (language === 'ru') {
      await p.page.evaluate(() => document.querySelector('.stu-lesson.open').scrollIntoView());
      await env.shot(p.page, 'student-card-row-open-switched-ru');
    }
  }
  // Another student's card unfolds nothing of the first one's.
  await p.page.click('#dash-students-list .dash-student-item:nth-child(2)');
  await p.settle();
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
  await p.settle();
  const other = await card(p);
  assert.equal(other.name, 'Boris');
  assert.deepEqual(other.rows.map((r) => r.open), Array(6).fill(false));
  await p.finish();
});

// Notes of one paragraph, to edit in the lesson-notes editor.
const NOTES = '\\documentclass{article}\n\\begin{document}\nFirst paragraph.\n\\end{document}\n';

// Opens the notes of the report under `root` for editing and types at the end of its paragraph.
async function editNotes(p, root) {
  await p.page.locator(`${root} .rep-conspect-summary`).click();
  await p.page.locator(`${root} .rep-conspect-edit`).click();
  await p.settle();
  await selectTextIn(p.page, `${root} .cs-editor`, 'paragraph.', 'end');
  await p.page.keyboard.type(' Kept');
}
const editor = (p) => p.page.evaluate(() => {
  const area = document.querySelector('#dash-context-pane .cs-editor');
  return area && { text: area.textContent, focused: document.activeElement === area,
    hint: document.querySelector('#dash-context-pane .rep-conspect-hint').textContent };
});

test('a notes edit under way keeps its focus and caret through switches: in a lesson row and in a finished lesson\'s pane', async () => {
  const lessonSlot = { id: 'a1', studentId: 's1', studentName: 'Anna', startsAt: '2026-03-10T09:00:00Z', endsAt: '2026-03-10T10:00:00Z',
    status: 'done', lessonId: 'L1' };
  const cases = [
    ['a lesson row of the student card', async (p) => {
      await p.page.locator('.stu-lesson').nth(0).locator('.stu-lesson-top').click();
      await p.settle();
      await editNotes(p, '.stu-lesson');
    }],
    ['the pane of the finished lesson', async (p) => {
      await p.page.click('#dash-slots-list .dash-slot-main');
      await p.settle();
      await editNotes(p, '#dash-context-pane');
    }],
  ];
  for (const [label, edit] of cases) {
    const p = await openCard({}, { pick: label.includes('row'), extra: {
      '/api/v1/appointments': ok([lessonSlot]),
      '/api/v1/sessions/L1/report': ok({ report: { protocolSummary: 'Summary one', conspectLatex: NOTES } }),
    } });
    await edit(p);
    let typed = 'First paragraph. Kept';
    assert.deepEqual(await editor(p), { text: typed, focused: true, hint: await tr(p, 'conspectEditHint') }, label);
    await p.clearCalls();
    // One switch, then two in a row before the pane has painted again.
    for (const languages of [['ru'], ['es', 'pt-BR']]) {
      await p.page.evaluate((codes) => codes.forEach((code) => window.KAVRO_HOST.setLanguage(code)), languages);
      await p.settle();
      await p.page.keyboard.type(` ${languages[0]}`);
      typed += ` ${languages[0]}`;
      assert.deepEqual(await editor(p), { text: typed, focused: true, hint: await tr(p, 'conspectEditHint') }, `${label}, ${languages}`);
      if (languages[0] === 'ru') await env.shot(p.page, `notes-edit-switched-ru-${label.includes('row') ? 'row' : 'pane'}`);
    }
    // The settings key while typing, Russian in the dialog, Escape: the dialog gives the focus back,
    // and the caret with it, though the switch moved the edit meanwhile.
    await p.answer('update_settings', { value: { ...SIGNED_IN, language: 'ru' } });
    await p.page.keyboard.press('Control+Comma');
    await p.settle();
    // Whatever takes the page's selection while the dialog is open (a field of the dialog).
    await p.page.evaluate(() => getSelection().removeAllRanges());
    await p.page.click('#tab-btn-view');
    await p.page.click('#lang-seg [data-lang="ru"]');
    await p.settle();
    await p.page.keyboard.press('Escape');
    await p.settle();
    await p.page.keyboard.type(' back');
    typed += ' back';
    assert.deepEqual(await editor(p), { text: typed, focused: true, hint: await tr(p, 'conspectEditHint') }, `${label}, from the settings`);
    // The switches painted the report again from its reply, without asking for it.
    assert.equal((await p.calls('calendar_api')).filter((c) => c.args.path === '/api/v1/sessions/L1/report').length, 0, label);
    await p.finish();
  }
});

test('a reload of the card that fails at a switch shows its error above what the tutor has under way; the next one paints all', async () => {
  const p = await openCard({}, { extra: { '/api/v1/sessions/L1/report': ok({ report: { protocolSummary: 'Summary one', conspectLatex: NOTES } }) } });
  await p.page.locator('.stu-lesson').nth(0).locator('.stu-lesson-top').click();
  await p.settle();
  await editNotes(p, '.stu-lesson');
  await p.page.fill('#dash-context-pane .sp-add-input', 'Ratios');
  await p.page.focus('#dash-context-pane .cs-editor');
  await selectTextIn(p.page, '#dash-context-pane .cs-editor', 'Kept', 'end');
  const kept = () => p.page.evaluate(() => ({
    topic: document.querySelector('#dash-context-pane .sp-add-input')?.value ?? null,
    notes: document.querySelector('#dash-context-pane .cs-editor')?.textContent ?? null,
    focused: document.activeElement === document.querySelector('#dash-context-pane .cs-editor'),
    planTitle: document.querySelector('#dash-context-pane .sp-title')?.textContent ?? null,
  }));
  const routes = (overview) => answers({ s1: overview }, { '/api/v1/sessions/L1/report': ok({ report: { protocolSummary: 'Summary one', conspectLatex: NOTES } }) }).calendar_api;
  await p.answer('calendar_api', routes({ value: { status: 503, body: null } }));
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
  await p.settle();
  let c = await card(p);
  const failed = await p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 503, body: null }));
  // The error first, then the plan block and the lesson list, all in the new language.
  assert.deepEqual(c.children, ['s-note cal-note error', 'rep-section sp-block', 'rep-section stu-section stu-lessons']);
  assert.deepEqual(c.notes.slice(0, 1), [failed]);
  assert.deepEqual(await kept(p), { topic: 'Ratios', notes: 'First paragraph. Kept', focused: true, planTitle: await tr(p, 'spTitle') });
  assert.equal(c.sections.at(-1), await tr(p, 'stuAllLessons', { n: 6 }));
  assert.ok(c.rows[0].open && c.rows[0].top.endsWith(await tr(p, 'stuCloseConspect')), c.rows[0].top);
  await env.shot(p.page, 'student-card-reload-failed-ru');
  await p.page.evaluate(() => { document.querySelector('.dash-right').scrollTop = 0; });
  await env.shot(p.page, 'student-card-reload-failed-ru-top');
  await p.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await env.shot(p.page, 'student-card-reload-failed-ru-top-dark');
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  await p.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  // Still failing at the next switch: the same, in that language.
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('es'));
  await p.settle();
  c = await card(p);
  assert.deepEqual(c.notes.slice(0, 1), [await p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 503, body: null }))]);
  assert.equal((await kept(p)).notes, 'First paragraph. Kept');
  // A switch whose reload succeeds paints the whole card again, what is under way kept.
  await p.answer('calendar_api', routes(ok(overview())));
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
  await p.settle();
  c = await card(p);
  assert.deepEqual(c.children.slice(0, 2), ['dash-pane-header', 'stu-tiles']);
  assert.ok(!c.children.includes('s-note cal-note error'), c.children.join());
  assert.deepEqual(c.sections, [await tr(p, 'stuAttention'), await tr(p, 'stuDynamics'), await tr(p, 'stuMistakes'), await tr(p, 'stuAllLessons', { n: 6 })]);
  assert.deepEqual(await kept(p), { topic: 'Ratios', notes: 'First paragraph. Kept', focused: true, planTitle: await tr(p, 'spTitle') });
  await p.finish();
});

test('1, 13 and 9 lessons: no chart; the 12 newest; 8 rows and "Show all"', async () => {
  let p = await openCard({ s1: ok(overview({ lessons: lessons(1), reasons: [], trend: '' })) });
  let c = await card(p);
  assert.equal(c.tiles.length, 4);
  assert.deepEqual(c.sections, [await tr(p, 'stuMistakes'), await tr(p, 'stuAllLessons', { n: 1 })], 'no watch list and no chart');
  await p.finish();

  p = await openCard({ s1: ok(overview({ lessons: lessons(13) })) });
  c = await card(p);
  assert.equal(c.columns.length, 12);
  assert.deepEqual([c.columns[0][0].split(' · ')[0], c.columns[11][0].split(' · ')[0]], ['Lesson 12', 'Lesson 1']);
  await p.finish();

  p = await openCard({ s1: ok(overview({ lessons: lessons(9) })) });
  c = await card(p);
  assert.equal(c.rows.length, 8);
  assert.deepEqual(c.more, [await tr(p, 'stuShowAll', { n: 9 })]);
  await p.page.click('.stu-more');
  c = await card(p);
  assert.equal(c.rows.length, 9);
  assert.deepEqual(c.more, []);
  await p.finish();
});

test('lessons without tasks, no plan and no lessons at all', async () => {
  const noTasks = lessons(3, { independence: { solo: 0 } });
  let p = await openCard({ s1: ok(overview({ lessons: noTasks, plan: { total: 0, done: 0 }, mistakes: [], mastered: [], state: 'odd' })) });
  let c = await card(p);
  assert.equal(c.dynRow, 'stu-dyn-row no-tasks');
  assert.deepEqual(c.columns.flatMap((col) => col[1]), []);
  assert.deepEqual(c.legend, ['good', 'mixed', 'hard']);
  assert.deepEqual(c.tiles[1], ['—', await tr(p, 'stuPlanEmpty'), null]);
  assert.deepEqual(c.tiles[2], ['—', await tr(p, 'stuSoloNoData'), null]);
  assert.deepEqual(c.tiles[3], ['0', await tr(p, 'stuMistakesOpen'), null]);
  assert.deepEqual(c.chip, ['stu-state new', await tr(p, 'stuState_new')]);
  assert.ok(!c.sections.includes(await tr(p, 'stuMistakes')));
  await p.finish();

  p = await openCard({ s1: ok({ name: 'Anna', state: 'good', lessons: [], plan: { total: 2, done: 0, current: 'Start' } }) });
  c = await card(p);
  assert.equal(c.info, null);
  // Without lessons the empty state, then the study plan (its module is on the page).
  assert.deepEqual(c.children, ['dash-pane-header', 'dash-warm-empty', 'rep-section sp-block']);
  assert.deepEqual(c.tiles, []);
  await p.finish();
});

test('the plan block follows when its module is there', async () => {
  const p = await openCard({}, {
    open: {
      beforeLoad: (page) => page.addInitScript(() => {
        // Kept when the page's own plan module loads.
        const fake = {
          render(pane, id) {
            const node = document.createElement('div');
            node.className = 'fake-plan';
            node.textContent = id;
            pane.appendChild(node);
          },
        };
        Object.defineProperty(window, 'KAVRO_STUDY_PLAN_UI', { get: () => fake, set() {}, configurable: true });
      }),
    },
  });
  const c = await card(p);
  assert.deepEqual(c.children.slice(-2), ['fake-plan', 'rep-section stu-section stu-lessons']);
  await p.finish();
});

test('a failed overview shows its error alone; picking another student while one loads writes nothing for the first', async () => {
  let p = await openCard({ s1: { value: { status: 500, body: { detail: EVIL } } } });
  let c = await card(p);
  assert.deepEqual(c.children, ['s-note cal-note error']);
  assert.deepEqual(c.notes, [await p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 500, body: {} }))]);
  await p.finish();

  p = await openCard({ s1: { hold: true } }, { pick: false });
  await p.page.click('#dash-students-list .dash-student-item:nth-child(1)');
  await p.settle();
  c = await card(p);
  assert.deepEqual(c.notes, [await tr(p, 'repLoading')]);
  await p.page.click('#dash-students-list .dash-student-item:nth-child(2)');
  await p.settle();
  await p.release('calendar_api', ok(overview({ name: 'Late Anna' })));
  await p.settle();
  c = await card(p);
  assert.equal(c.name, 'Boris');
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#dash-context-pane .dash-pane-header').length), 1);
  await p.finish();

  const out = await openCard({}, { open: { answers: bootAnswers({ get_settings: { value: { ...SIGNED_IN, serverUrl: '' } }, calendar_api: { error: 'no_server' } }) }, pick: false });
  await out.page.evaluate(() => window.KAVRO_STUDENT_UI.render(document.getElementById('dash-context-pane'), 's1', () => false));
  c = await card(out);
  assert.deepEqual(c.notes, [await tr(out, 'stuLoadErr')]);
  await out.finish();
});

// Each verdict the server gives, with what the card shows for it: a new student has no lessons yet.
const STATES = {
  attention: overview(),
  watch: overview({ state: 'watch', reasons: [{ code: 'long_gap', days: 12 }], trend: 'worse' }),
  good: overview({ state: 'good', reasons: [{ code: 'strength', skill: 'Fractions' }], mistakes: [], trend: 'better' }),
  new: overview({ state: 'new', lessons: [], lessonsTotal: 0, minutesTotal: 0, mistakes: [], mastered: [], reasons: [], trend: '' }),
};

test('every state of the card reads in both themes: axe through the whole card', async () => {
  for (const [state, body] of Object.entries(STATES)) {
    for (const theme of ['light', 'dark']) {
      const p = await openCard({ s1: ok(body) }, { open: { storage: { 'kavro-theme': theme } } });
      assert.deepEqual((await card(p)).chip, [`stu-state ${state}`, await tr(p, `stuState_${state}`)]);
      await env.shot(p.page, `student-card-state-${state}-${theme}`);
      await p.page.clock.resume();
      assert.deepEqual(await env.axeThrough(p.page, ['#dash-context-pane .dash-pane-header', '.stu-tiles', '.stu-attention',
        '.stu-dyn-legend', '.stu-mistake-list', '.stu-gone', '.stu-lesson', '.dash-warm-empty']), [], `${state} ${theme}`);
      await p.finish();
    }
  }
});

test('screenshots of the card in both themes and the four languages', async () => {
  for (const language of ['en', 'es', 'pt-BR', 'ru']) {
    for (const theme of ['light', 'dark']) {
      const p = await openCard({}, { open: { answers: { ...answers({}), get_settings: { value: { ...SIGNED_IN, language } } }, storage: { 'kavro-theme': theme } } });
      const c = await card(p);
      assert.equal(c.tiles.length, 4);
      await env.shot(p.page, `student-card-${language}-${theme}`);
      await p.page.evaluate(() => document.querySelector('.stu-dyn').scrollIntoView());
      await env.shot(p.page, `student-card-chart-${language}-${theme}`);
      if (language === 'en') {
        await p.page.clock.resume();
        assert.deepEqual(await env.axe(p.page), [], theme);
      }
      await p.finish();
    }
  }
});
