// The study plan block in the dashboard's lesson pane, with the fake shell and a fake clock: the list
// in plan order with its pickers and moves, the expand button, changes one at a time with the change
// event, the add form, the draft from a description with its poll, its time limit and its
// proposal, and what is typed in the block kept through a language switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { animationsDone, useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const EVIL = '<img src=x onerror="window.__pwned=1">';
const PLAN = '/api/v1/students/s1/plan';
const ok = (body) => ({ value: { status: 200, body } });
const fail = (status, detail) => ({ value: { status, body: detail === undefined ? null : { detail } } });

const ITEMS = [
  { id: 't2', title: 'Powers', status: 'planned', position: 2 },
  { id: 't1a', title: `Fractions ${EVIL}`, status: 'in_progress', position: 1 },
  { id: 't0', title: 'Decimals', status: 'done', position: undefined, doneAt: '2026-03-02' },
  { id: 't1b', title: 'Graphs', status: 'odd', position: 1 },
  { id: 't3', title: 'Old topic', status: 'done', position: 3, doneAt: '2025-11-20' },
];

// The lesson pane of one lesson whose student has the plan routes given.
function answers(planRoutes) {
  return bootAnswers({
    calendar_api: {
      route: {
        '/api/v1/appointments': ok([]),
        '/api/v1/students': ok([{ id: 's1', name: 'Zoe', consentActive: true }]),
        '/api/v1/students/s1/overview': ok({ name: 'Zoe', state: 'good', lessons: [] }),
        '/api/v1/lessons': ok([]),
        ...planRoutes,
      },
    },
  });
}
async function openPlan(planRoutes, options = {}) {
  const p = await env.open({ clock: NOW, answers: answers(planRoutes), ...options });
  await p.page.evaluate(() => {
    window.__planEvents = [];
    window.addEventListener(window.KAVRO_STUDY_PLAN_UI.CHANGED, (e) => window.__planEvents.push(e.detail));
  });
  await p.settle();
  // The plan in the student's card: the only one there to ask for it (a coming lesson's brief asks
  // for the plan too).
  await p.page.click('#dash-students-list .dash-student-item');
  await p.settle();
  return p;
}
const setRoutes = (p, planRoutes) => p.answer('calendar_api', answers(planRoutes).calendar_api);
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const events = (p) => p.page.evaluate(() => window.__planEvents);
const planCalls = async (p) => (await p.calls('calendar_api'))
  .filter((c) => c.args.path.startsWith(PLAN))
  .map((c) => [c.args.method, c.args.path.slice(PLAN.length), c.args.body]);
const plan = (p) => p.page.evaluate(() => {
  const b = document.querySelector('#dash-context-pane .sp-block');
  if (!b) return null;
  const shown = (sel) => { const n = b.querySelector(sel); return !!n && !n.classList.contains('hidden'); };
  const status = b.querySelector('.sp-status');
  return {
    titles: [...b.querySelectorAll('.sp-item-title')].map((t) => t.textContent),
    classes: [...b.querySelectorAll('.sp-item')].map((li) => li.className),
    dates: [...b.querySelectorAll('.sp-item')].map((li) => li.querySelector('.sp-item-date')?.textContent ?? null),
    pickers: [...b.querySelectorAll('.sp-status-select')].map((s) => s.value),
    arrows: [...b.querySelectorAll('.sp-move')].map((m) => [...m.children].map((x) => x.disabled)),
    status: status.textContent,
    error: status.classList.contains('error'),
    busy: b.classList.contains('busy'),
    intake: shown('.sp-intake'),
    empty: shown('.sp-empty'),
    expand: shown('.sp-expand'),
    proposal: shown('.sp-proposal'),
    rows: [...b.querySelectorAll('.sp-proposal-row')].map((r) => r.textContent),
    focus: document.activeElement ? document.activeElement.className : null,
    foreign: b.querySelectorAll('img, script').length,
  };
});
// The toolbar's colours ease into a new theme; contrast is judged once they have arrived.
const settleTheme = (p) => animationsDone(p.page);
const press = (p, selector, index = 0) => p.page.locator(`#dash-context-pane .sp-block ${selector}`).nth(index).click();
const pick = (p, index, value) => p.page.locator('#dash-context-pane .sp-status-select').nth(index).selectOption(value);

test('the plan in order, with dates, pickers and moves; five topics scroll until expanded; both themes', async () => {
  const p = await openPlan({ [PLAN]: ok({ items: ITEMS }) });
  const d = await plan(p);
  assert.deepEqual(d.titles, ['Decimals', `Fractions ${EVIL}`, 'Graphs', 'Powers', 'Old topic']);
  assert.equal(d.foreign, 0);
  // An unknown status shows as planned.
  assert.deepEqual(d.classes.map((c) => c.replace('sp-item ', '')), ['sp-done', 'sp-in_progress', 'sp-planned', 'sp-planned', 'sp-done']);
  assert.deepEqual(d.pickers, ['done', 'in_progress', 'planned', 'planned', 'done']);
  assert.deepEqual(d.dates, ['done on 2 Mar', null, null, null, 'done on 20 Nov 2025']);
  assert.deepEqual(d.arrows, [[true, false], [false, false], [false, false], [false, false], [false, true]]);
  assert.deepEqual([d.status, d.intake, d.empty, d.expand], ['', false, false, true]);
  const labels = await p.page.evaluate(() => {
    const row = document.querySelectorAll('.sp-item')[1];
    return [row.querySelector('select').getAttribute('aria-label'), row.querySelector('.sp-move-btn').title];
  });
  assert.deepEqual(labels, [await tr(p, 'spStatusLabel', { title: `Fractions ${EVIL}` }), await tr(p, 'spMoveUp', { title: `Fractions ${EVIL}` })]);

  const box = () => p.page.evaluate(() => {
    const list = document.querySelector('.sp-list');
    const b = document.querySelector('.sp-expand');
    return { client: list.clientHeight, scroll: list.scrollHeight, label: b.textContent, expanded: b.getAttribute('aria-expanded') };
  });
  let b = await box();
  assert.ok(b.client <= 152 && b.scroll > b.client, JSON.stringify(b));
  assert.deepEqual([b.label, b.expanded], [await tr(p, 'spExpand'), 'false']);
  await p.page.clock.resume();
  for (const theme of ['light', 'dark']) {
    await p.page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await settleTheme(p);
    await p.page.evaluate(() => document.querySelector('.sp-block').scrollIntoView());
    await env.shot(p.page, `study-plan-list-${theme}`);
    assert.deepEqual(await env.axe(p.page), [], theme);
  }
  await press(p, '.sp-expand');
  b = await box();
  assert.ok(b.scroll === b.client && b.client > 152, JSON.stringify(b));
  assert.deepEqual([b.label, b.expanded], [await tr(p, 'spCollapse'), 'true']);
  await p.page.evaluate(() => document.querySelector('.sp-block').scrollIntoView());
  await env.shot(p.page, 'study-plan-expanded-dark');
  await press(p, '.sp-expand');
  assert.equal((await box()).expanded, 'false');
  assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
  await p.finish();
});

test('changes go one at a time: a move sends every id by PUT, others wait their turn, the event follows', async () => {
  const p = await openPlan({ [PLAN]: ok({ items: ITEMS }) });
  await setRoutes(p, { [PLAN]: { hold: true } });
  // The first topic cannot go up; "Graphs" goes up one place.
  await press(p, '.sp-move-btn', 4);
  let d = await plan(p);
  assert.equal(d.busy, true);
  // While the move runs: a status change snaps back and sends nothing, an add sends nothing.
  await pick(p, 3, 'done');
  await p.page.fill('.sp-add-input', 'Logs');
  await p.page.press('.sp-add-input', 'Enter');
  await p.settle();
  d = await plan(p);
  assert.equal(d.pickers[3], 'planned');
  assert.deepEqual(await planCalls(p), [['GET', '', null], ['PUT', '/order', { ids: ['t0', 't1b', 't1a', 't2', 't3'] }]]);
  assert.deepEqual(await events(p), []);
  const moved = [{ id: 't0', title: 'Decimals', status: 'done', position: 0 }, { id: 't1b', title: 'Graphs', status: 'planned', position: 1 },
    { id: 't1a', title: 'Fractions', status: 'in_progress', position: 2 }];
  await p.release('calendar_api', ok({ items: moved }));
  await p.settle();
  d = await plan(p);
  assert.deepEqual([d.titles, d.busy, d.status], [['Decimals', 'Graphs', 'Fractions'], false, '']);
  assert.deepEqual(await events(p), [{ studentId: 's1' }]);

  // A status change that fails returns the picker to the saved status and shows why.
  const table = [
    [{ error: 'network down' }, 'spErrGeneric'],
    [fail(404), 'spErrNotFound'],
    [fail(404, 'plan_full'), 'spErrFull'],
  ];
  for (const [answer, key] of table) {
    await setRoutes(p, { [PLAN]: answer });
    await pick(p, 1, 'done');
    await p.settle();
    d = await plan(p);
    assert.deepEqual([d.pickers[1], d.status, d.error, d.titles.length], ['planned', await tr(p, key), true, 3], key);
  }
  assert.deepEqual((await planCalls(p)).slice(-1), [['PATCH', '/t1b', { status: 'done' }]]);
  // A change that succeeds clears the error.
  await setRoutes(p, { [PLAN]: ok({ items: moved.map((i) => (i.id === 't1b' ? { ...i, status: 'done' } : i)) }) });
  await pick(p, 1, 'done');
  await p.settle();
  d = await plan(p);
  assert.deepEqual([d.pickers[1], d.classes[1], d.status, d.error], ['done', 'sp-item sp-done', '', false]);
  assert.equal((await events(p)).length, 2);
  await p.finish();
});

test('the add form: blanks only refocus, the title is cleaned, the field empties on success and keeps it on failure', async () => {
  const p = await openPlan({ [PLAN]: ok({ items: [] }) });
  await setRoutes(p, { [PLAN]: { hold: true } });
  await p.page.fill('.sp-add-input', '   \t ');
  await p.page.click('.sp-add-btn');
  await p.settle();
  assert.equal((await planCalls(p)).length, 1);
  assert.match((await plan(p)).focus, /sp-add-input/);

  // Set by script, past the field's own limit, to show that the page cuts the title itself.
  await p.page.evaluate((v) => { document.querySelector('.sp-add-input').value = v; }, `  Ratios  and\t proportions ${'x'.repeat(400)}`);
  await p.page.press('.sp-add-input', 'Enter');
  await p.settle();
  const sent = (await planCalls(p))[1];
  assert.deepEqual([sent[0], sent[1]], ['POST', '']);
  assert.equal(sent[2].title.length, 300);
  assert.ok(sent[2].title.startsWith('Ratios and proportions xxx'));
  assert.equal(await p.page.evaluate(() => document.querySelector('.sp-add-btn').disabled), true);
  await p.release('calendar_api', fail(409, 'plan_full'));
  await p.settle();
  let d = await plan(p);
  assert.deepEqual([d.status, d.error, d.titles], [await tr(p, 'spErrFull'), true, []]);
  assert.notEqual(await p.page.inputValue('.sp-add-input'), '');
  // The error line stays readable on the dark card.
  await p.page.clock.resume();
  await p.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await settleTheme(p);
  assert.deepEqual(await env.axe(p.page), []);
  await env.shot(p.page, 'study-plan-error-dark');

  await setRoutes(p, { [PLAN]: ok({ items: [{ id: 'n', title: 'Ratios', status: 'planned', position: 0 }] }) });
  await p.page.fill('.sp-add-input', 'Ratios');
  await p.page.press('.sp-add-input', 'Enter');
  await p.settle();
  d = await plan(p);
  assert.deepEqual([d.titles, d.status, d.intake], [['Ratios'], '', false]);
  assert.equal(await p.page.inputValue('.sp-add-input'), '');
  assert.match(d.focus, /sp-add-input/);
  assert.equal(await p.page.evaluate(() => document.querySelector('.sp-add-btn').disabled), false);
  assert.deepEqual(await events(p), [{ studentId: 's1' }]);
  await p.finish();
});

test('a draft: a short description is refused, the draft is looked at every 2.5 s, the ticked topics are added once each', async () => {
  const p = await openPlan({
    [PLAN]: [ok({ items: [] }), ok({ items: [{ id: 'a' }] }), ok({ items: [{ id: 'a' }, { id: 'b' }] }),
      ok({ items: [{ id: 'a', title: 'A', position: 0 }, { id: 'b', title: 'b', position: 1 }] })],
    [`${PLAN}/draft`]: ok({ id: 'd/1', status: 'queued' }),
    [`${PLAN}/draft/`]: [ok({ id: 'd/1', status: 'running' }), ok({ id: 'd/1', status: 'done', topics: ['A', 'b', ' ', 'a', `C ${EVIL}`] })],
  });
  let d = await plan(p);
  assert.deepEqual([d.intake, d.empty, d.titles, d.expand], [true, false, [], false]);
  await p.page.fill('.sp-intake-text', '  123456789  ');
  await press(p, '.sp-intake-go');
  await p.settle();
  d = await plan(p);
  assert.deepEqual([d.status, d.error], [await tr(p, 'spAskShort', { n: 10 }), true]);
  assert.match(d.focus, /sp-intake-text/);
  assert.equal((await planCalls(p)).length, 1);
  await p.page.evaluate(() => document.querySelector('.sp-block').scrollIntoView());
  await env.shot(p.page, 'study-plan-intake-light');

  await p.page.fill('.sp-intake-text', '  1234567890  ');
  await press(p, '.sp-intake-go');
  await p.page.clock.runFor(10);
  const disabled = () => p.page.evaluate(() => ['.sp-intake-go', '.sp-intake-text'].map((s) => document.querySelector(s).disabled));
  assert.deepEqual(await disabled(), [true, true]);
  assert.equal((await plan(p)).status, await tr(p, 'spDrafting'));
  assert.deepEqual((await planCalls(p)).slice(1), [['POST', '/draft', { description: '1234567890' }]]);
  // A press while the draft runs starts nothing.
  await p.page.evaluate(() => document.querySelector('.sp-intake-go').click());
  await p.page.clock.runFor(2480);
  assert.equal((await planCalls(p)).length, 2);
  await p.page.clock.runFor(20);
  assert.deepEqual((await planCalls(p)).slice(2), [['GET', '/draft/d%2F1', null]]);
  await p.page.clock.runFor(2500);
  await p.settle();
  assert.equal((await planCalls(p)).length, 4);
  d = await plan(p);
  assert.deepEqual([d.status, d.proposal, d.rows], ['', true, ['A', 'b', 'a', `C ${EVIL}`]]);
  assert.equal(d.foreign, 0);
  assert.deepEqual(await disabled(), [false, false]);
  await p.page.clock.resume();
  for (const theme of ['light', 'dark']) {
    await p.page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await settleTheme(p);
    await p.page.evaluate(() => document.querySelector('.sp-proposal').scrollIntoView());
    await env.shot(p.page, `study-plan-proposal-${theme}`);
    assert.deepEqual(await env.axe(p.page), [], theme);
  }

  // "C" unticked: A and b are added one after the other, then the plan is loaded again.
  await p.page.locator('.sp-proposal-row input').nth(3).uncheck();
  await press(p, '.sp-proposal-add');
  await p.settle();
  assert.deepEqual((await planCalls(p)).slice(4), [['POST', '', { title: 'A' }], ['POST', '', { title: 'b' }], ['GET', '', null]]);
  d = await plan(p);
  assert.deepEqual([d.titles, d.intake, d.status, d.error], [['A', 'b'], false, '', false]);
  assert.deepEqual(await events(p), [{ studentId: 's1' }]);
  assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
  await p.finish();
});

test('a proposal whose second addition fails keeps the failure in view after the reload; describe again', async () => {
  const p = await openPlan({
    [PLAN]: [ok({ items: [] }), ok({ items: [{ id: 'a' }] }), fail(409, 'plan_full'), ok({ items: [{ id: 'a', title: 'A' }] })],
    [`${PLAN}/draft`]: ok({ id: 'd1', status: 'done', topics: ['A', 'B', 'C'] }),
  });
  await p.page.fill('.sp-intake-text', 'Grade 9, exam in May');
  await press(p, '.sp-intake-go');
  await p.settle();
  assert.deepEqual((await plan(p)).rows, ['A', 'B', 'C']);
  await press(p, '.sp-proposal-redo');
  let d = await plan(p);
  assert.deepEqual([d.proposal, d.rows], [false, []]);
  assert.match(d.focus, /sp-intake-text/);
  await press(p, '.sp-intake-go');
  await p.settle();
  await press(p, '.sp-proposal-add');
  await p.settle();
  assert.deepEqual((await planCalls(p)).filter((c) => c[0] === 'POST' && c[1] === '').map((c) => c[2].title), ['A', 'B']);
  d = await plan(p);
  assert.deepEqual([d.titles, d.status, d.error], [['A'], await tr(p, 'spErrFull'), true]);
  assert.equal((await events(p)).length, 1);
  await p.finish();
});

test('a draft that runs on: given up after five minutes, or as soon as its block leaves the page', async () => {
  const routes = {
    [PLAN]: ok({ items: [] }),
    [`${PLAN}/draft`]: ok({ id: 'd1', status: 'queued' }),
    [`${PLAN}/draft/`]: ok({ id: 'd1', status: 'running' }),
  };
  const p = await openPlan(routes);
  const gets = async () => (await planCalls(p)).filter((c) => c[1] === '/draft/d1').length;
  await p.page.fill('.sp-intake-text', 'Grade 9, exam in May');
  await press(p, '.sp-intake-go');
  await p.page.clock.runFor(300000);
  assert.equal(await gets(), 120);
  assert.equal((await plan(p)).status, await tr(p, 'spDrafting'));
  await p.page.clock.runFor(2500);
  await p.settle();
  const d = await plan(p);
  assert.deepEqual([d.status, d.error], [await tr(p, 'spDraftTimeout'), true]);
  assert.equal(await gets(), 120);
  await p.page.clock.runFor(10000);
  assert.equal(await gets(), 120);
  await p.finish();

  const q = await openPlan(routes);
  await q.page.fill('.sp-intake-text', 'Grade 9, exam in May');
  await q.page.click('.sp-intake-go');
  await q.page.clock.runFor(2600);
  assert.equal((await q.calls('calendar_api')).filter((c) => c.args.path.endsWith('/draft/d1')).length, 1);
  // The pane is painted anew (as another pick or a changed lesson list does): the block leaves the page.
  await q.page.evaluate(() => { document.getElementById('dash-context-pane').textContent = ''; });
  await q.settle();
  await q.page.clock.runFor(10000);
  const polled = (await q.calls('calendar_api')).filter((c) => c.args.path.endsWith('/draft/d1')).length;
  assert.equal(polled, 1);
  await q.finish();
});

test('draft failures: each shows its own text; drafting switched off gives way to the empty note', async () => {
  const cases = [
    [ok({ id: 'd1', status: 'failed', errorCode: 'no_topics' }), 'spDraftNoTopics'],
    [ok({ id: 'd1', status: 'failed', errorCode: 'boom' }), 'spDraftFailed'],
    [ok({ id: 'd1', status: 'done', topics: [' '] }), 'spDraftNoTopics'],
    [ok(null), 'spDraftFailed'],
    [fail(429, 'plan_draft_limit'), 'spErrDraftLimit'],
    [fail(409, 'plan_not_empty'), 'spErrNotEmpty'],
    [{ error: 'Blocked calendar path' }, 'spErrGeneric'],
  ];
  for (const [answer, key] of cases) {
    const p = await openPlan({ [PLAN]: ok({ items: [] }), [`${PLAN}/draft`]: answer });
    await p.page.fill('.sp-intake-text', 'Grade 9, exam in May');
    await press(p, '.sp-intake-go');
    await p.settle();
    const d = await plan(p);
    assert.deepEqual([d.status, d.error, d.intake, d.proposal], [await tr(p, key), true, true, false], key);
    await p.finish();
  }
  const p = await openPlan({ [PLAN]: ok({ items: [] }), [`${PLAN}/draft`]: fail(403, 'plan_draft_unavailable') });
  await p.page.fill('.sp-intake-text', 'Grade 9, exam in May');
  await press(p, '.sp-intake-go');
  await p.settle();
  const d = await plan(p);
  assert.deepEqual([d.status, d.error, d.intake, d.empty], ['', false, false, true]);
  await p.finish();
});

test('a block only for a pane, a student and a signed-in tutor', async () => {
  const p = await openPlan({ [PLAN]: ok({ items: [] }) });
  const made = await p.page.evaluate(() => {
    const ui = window.KAVRO_STUDY_PLAN_UI;
    const pane = document.createElement('div');
    return [ui.render(null, 's1'), ui.render(pane, ''), ui.render(pane, null), pane.childElementCount, ui.CHANGED];
  });
  assert.deepEqual(made, [undefined, undefined, undefined, 0, 'kavro:study-plan-changed']);
  await p.finish();
  const out = await env.open({
    clock: NOW,
    answers: bootAnswers({ get_settings: { value: { ...SIGNED_IN, authToken: '' } } }),
  });
  await out.settle();
  const refused = await out.page.evaluate(() => {
    const pane = document.createElement('div');
    return [window.KAVRO_STUDY_PLAN_UI.render(pane, 's1') === undefined, pane.childElementCount];
  });
  assert.deepEqual(refused, [true, 0]);
  assert.deepEqual((await out.calls('calendar_api')).filter((c) => c.args.path.includes('/plan')), []);
  await out.finish();
});

test('the block in Spanish, Portuguese and Russian: the list, the intake and an error fit', async () => {
  for (const language of ['es', 'pt-BR', 'ru']) {
    const settings = { get_settings: { value: { ...SIGNED_IN, language } } };
    const p = await openPlan({ [PLAN]: ok({ items: ITEMS }) }, { answers: { ...answers({ [PLAN]: ok({ items: ITEMS }) }), ...settings } });
    const fits = () => p.page.evaluate(() => {
      const b = document.querySelector('.sp-block');
      const head = b.querySelector('.sp-head').getBoundingClientRect();
      return { headHigh: head.height, wide: b.scrollWidth <= b.clientWidth };
    });
    const f = await fits();
    assert.ok(f.headHigh < 40 && f.wide, `${language} ${JSON.stringify(f)}`);
    // The done date in the language's own form.
    const date = await p.page.evaluate(() => new Intl.DateTimeFormat(window.KAVRO_I18N.dateLocale(window.KAVRO_HOST.lang()),
      { day: 'numeric', month: 'short' }).format(new Date(2026, 2, 2)));
    assert.equal((await plan(p)).dates[0], await tr(p, 'spDoneOn', { date }));
    await p.page.clock.resume();
    await p.page.evaluate(() => document.querySelector('.sp-block').scrollIntoView());
    await env.shot(p.page, `study-plan-list-${language}-light`);
    await p.finish();

    const q = await openPlan({}, { answers: { ...answers({ [PLAN]: ok({ items: [] }), [`${PLAN}/draft`]: fail(429, 'plan_draft_limit') }), ...settings } });
    await q.page.fill('.sp-intake-text', 'Grade 9, exam in May');
    await press(q, '.sp-intake-go');
    await q.settle();
    assert.equal((await plan(q)).status, await tr(q, 'spErrDraftLimit'));
    await q.page.clock.resume();
    await q.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    // The colours change over a transition: the picture waits for its end.
    await settleTheme(q);
    await q.page.evaluate(() => document.querySelector('.sp-block').scrollIntoView());
    await env.shot(q.page, `study-plan-intake-${language}-dark`);
    await q.finish();
  }
});

// A field of the pane as the tutor left it: its text, whether it has the focus, its caret.
const typed = (p, selector) => p.page.evaluate((sel) => {
  const f = document.querySelector(`#dash-context-pane ${sel}`);
  return f && { value: f.value, focused: document.activeElement === f, caret: [f.selectionStart, f.selectionEnd] };
}, selector);
// Switches to each language in turn at once, then lets the repaint finish.
const switchTo = async (p, ...languages) => {
  await p.page.evaluate((codes) => codes.forEach((code) => window.KAVRO_HOST.setLanguage(code)), languages);
  await p.settle();
};

test('what is typed in the plan block stays through language switches and a reload, with its focus and caret', async () => {
  const lesson = { id: 'a1', studentId: 's1', studentName: 'Zoe', startsAt: '2026-03-10T15:00:00Z', endsAt: '2026-03-10T16:00:00Z', status: 'scheduled' };
  const cases = [
    // [case, where the block is, the plan, the field, what is typed ('' : typed and erased)]
    ['the description in a lesson', 'lesson', [], '.sp-intake-text', 'Grade 9, exam in May'],
    ['a new topic in a lesson', 'lesson', ITEMS, '.sp-add-input', 'Ratios'],
    ['the description in the student card', 'card', [], '.sp-intake-text', 'Grade 9, exam in May'],
    ['a new topic in the student card', 'card', ITEMS, '.sp-add-input', 'Ratios'],
    ['a new topic typed and erased', 'card', ITEMS, '.sp-add-input', ''],
  ];
  for (const [label, where, items, field, text] of cases) {
    const routes = { [PLAN]: ok({ items }) };
    const p = where === 'card' ? await openPlan(routes)
      : await env.open({ clock: NOW, answers: answers({ ...routes, '/api/v1/appointments': ok([lesson]) }) });
    if (where === 'lesson') {
      await p.settle();
      await p.page.click('#dash-slots-list .dash-slot-main');
      await p.settle();
    }
    await p.page.click(`#dash-context-pane ${field}`);
    await p.page.keyboard.type(text || 'Typed, then erased');
    if (text === '') await p.page.keyboard.press('Control+A');
    await p.page.keyboard.press(text === '' ? 'Backspace' : 'ArrowLeft');
    const left = await typed(p, field);
    assert.deepEqual(left, { value: text, focused: true, caret: text === '' ? [0, 0] : [text.length - 1, text.length - 1] }, label);
    // One switch, then two in a row before the pane has painted again.
    for (const languages of [['ru'], ['es', 'pt-BR']]) {
      const language = languages.at(-1);
      await switchTo(p, ...languages);
      assert.deepEqual(await typed(p, field), left, `${label}, ${language}`);
      // The block speaks the new language around it.
      const words = await p.page.evaluate((sel) => [document.querySelector('#dash-context-pane .sp-title').textContent,
        document.querySelector(`#dash-context-pane ${sel}`).placeholder], field);
      assert.deepEqual(words, [await tr(p, 'spTitle'), await tr(p, field === '.sp-add-input' ? 'spAddPh' : 'spAskPh')], `${label}, ${language}`);
      if (language === 'ru' && text !== '') await env.shot(p.page, `study-plan-typed-switched-ru-${where}-${field.slice(1)}`);
    }
    // A reload that changes nothing the pane shows leaves the block as it is.
    await p.page.evaluate(() => window.KAVRO_HOST.reloadDashboard());
    await p.settle();
    assert.deepEqual(await typed(p, field), left, `${label}, reload`);
    assert.equal(await p.page.locator('#dash-context-pane .sp-block').count(), 1, label);
    await p.finish();
  }
});

test('the status line of the block says its words again in the new language, with their values', async () => {
  const cases = [
    // [case, plan routes, what shows the line, the line's key and values, an error]
    ['a description too short', { [PLAN]: ok({ items: [] }) }, async (p) => {
      await p.page.fill('.sp-intake-text', 'short');
      await press(p, '.sp-intake-go');
    }, ['spAskShort', { n: 10 }], true],
    ['a draft under way', { [PLAN]: ok({ items: [] }), [`${PLAN}/draft`]: { hold: true } }, async (p) => {
      await p.page.fill('.sp-intake-text', 'Grade 9, exam in May');
      await press(p, '.sp-intake-go');
    }, ['spDrafting'], false],
    ['the plan loading', { [PLAN]: { hold: true } }, async () => {}, ['repLoading'], false],
    ['a change refused', { [PLAN]: ok({ items: ITEMS }), [`POST ${PLAN}`]: fail(500) }, async (p) => {
      await p.page.fill('.sp-add-input', 'Ratios');
      await press(p, '.sp-add-btn');
    }, ['spErrGeneric'], true],
  ];
  for (const [label, routes, show, [key, vars], error] of cases) {
    const p = await openPlan(routes);
    await show(p);
    await p.settle();
    for (const languages of [['en'], ['ru'], ['es', 'pt-BR']]) {
      if (languages[0] !== 'en') await switchTo(p, ...languages);
      const d = await plan(p);
      assert.deepEqual([d.status, d.error], [await tr(p, key, vars), error], `${label}, ${languages.at(-1)}`);
      if (key === 'spAskShort' && languages.length === 1) {
        await p.page.evaluate(() => document.querySelector('#dash-context-pane .sp-status').scrollIntoView({ block: 'center' }));
        await env.shot(p.page, `study-plan-status-switched-${languages[0]}`);
      }
    }
    await p.finish();
  }
});
