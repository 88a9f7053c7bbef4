// The dashboard pane's lesson views with the fake shell: the report of a finished lesson with its
// downloads and share link, the brief of a coming lesson with the errors due for review, and answers
// that arrive after the tutor has moved on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const MIN = 60 * 1000;
const at = (minutes) => new Date(NOW + 1000 + minutes * MIN).toISOString();
const EVIL = '<img src=x onerror="window.__pwned=1">';
const ok = (body) => ({ value: { status: 200, body } });

const STUDENTS = [{ id: 's1', name: 'Zoe', consentActive: true }];
const slot = (id, extra = {}) =>
  ({ id, studentId: 's1', studentName: `Name ${id}`, startsAt: at(60), endsAt: at(120), status: 'scheduled', ...extra });
const doneSlot = (id, extra = {}) => slot(id, { startsAt: at(-120), endsAt: at(-60), status: 'done', ...extra });

const REPORT = {
  protocolSummary: `We worked on fractions ${EVIL}`,
  strengths: [{ skill: `Reading ${EVIL}`, t: '12:40', evidence: 'Read $x^2$ aloud' }, { skill: 'Counting', evidence: 'ok' }],
  problems: [
    { skill: 'three', count: 3, detail: 'wrong sign', correctAnswer: '-2', severity: 'high' },
    { skill: 'one', count: 1, studentAnswer: 'said 5', correction: 'is 4' },
    { skill: 'zero', count: 0, detail: 'd' },
    { skill: 'missing', detail: 'd' },
  ],
  homework: ['Page 12', { task: 7 }],
  nextFocus: ['Decimals'],
  preLesson: { lastLesson: ['only last'], recapitulate: 'Check signs', newTopicSuggestions: [' ', 'Ratios'], tutorNotes: '  bring the book ' },
};

function answers({ slots, routes = {}, extra = {} }) {
  return bootAnswers({
    calendar_api: {
      route: {
        '/api/v1/appointments': ok(slots),
        '/api/v1/students': ok(STUDENTS),
        '/api/v1/lessons': ok([]),
        ...routes,
      },
    },
    ...extra,
  });
}
// Fakes of the plan and generation blocks, so their place after the report or brief shows; the
// page's own modules, loaded later, do not replace them.
function fakeBlocks(page) {
  return page.addInitScript(() => {
    const block = (cls) => (pane, id) => {
      const node = document.createElement('div');
      node.className = cls;
      node.textContent = `${cls} ${id}`;
      pane.appendChild(node);
    };
    const keep = (name, fake) => Object.defineProperty(window, name, { get: () => fake, set() {}, configurable: true });
    keep('KAVRO_STUDY_PLAN_UI', { render: block('fake-plan') });
    keep('KAVRO_GENERATIONS_UI', { renderForStudent: (pane, id, opts) => block(`fake-gens-${opts.lessonId}`)(pane, id) });
  });
}
async function open(options) {
  const p = await env.open({ clock: NOW, answers: answers(options), beforeLoad: fakeBlocks, ...options.open });
  await p.settle();
  return p;
}
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const reportPaths = async (p) => (await p.calls('calendar_api')).map((c) => c.args.path).filter((x) => x.startsWith('/api/v1/sessions/'));
const pane = (p) => p.page.evaluate(() => {
  const root = document.getElementById('dash-context-pane');
  const text = (sel) => [...root.querySelectorAll(sel)].map((n) => n.textContent);
  return {
    children: [...root.children].map((c) => c.className.split(' ')[0] + (c.tagName === 'SECTION' ? `:${c.querySelector('h3').textContent}` : '')),
    notes: text('.cal-empty, .cal-note'),
    buttons: text('.dash-report-actions button').map((t) => t.trim()),
    skills: text('.rep-card-skill'),
    problems: [...root.querySelectorAll('.rep-card.bad')].map((c) => [...c.querySelectorAll('.rep-card-label, .rep-card-body')].map((n) => n.textContent)),
    bullets: text('.rep-bullets li'),
    labels: text('.dash-pre-lbl'),
    lists: [...root.querySelectorAll('.dash-pre-list')].map((l) => [...l.children].map((li) => li.textContent)),
    note: text('.dash-pre-note'),
    more: text('.dash-pre-more'),
    full: text('.dash-pre-full'),
    review: [...root.querySelectorAll('.dash-review-list > li')].map((li) => li.querySelector('.dash-review-top').textContent),
    foreign: root.querySelectorAll('img, script').length,
  };
});
async function copyCatcher(p) {
  await p.page.evaluate(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (t) => { window.__copied.push(t); return Promise.resolve(); } } });
  });
}

test('a finished lesson: its report by lesson id, else by the appointment id; the sections that have content', async () => {
  const p = await open({
    slots: [doneSlot('a', { lessonId: 'L/1' }), doneSlot('b')],
    routes: { '/api/v1/sessions/': ok({ report: REPORT }) },
  });
  await p.page.locator('.dash-slot-card', { hasText: 'Name a' }).locator('.dash-slot-main').click();
  await p.settle();
  const d = await pane(p);
  assert.deepEqual(await reportPaths(p), ['/api/v1/sessions/L%2F1/report']);
  assert.equal(d.foreign, 0);
  const t = (k) => tr(p, k);
  assert.deepEqual(d.children, ['dash-pane-header', 'dash-report-actions', `rep-section:${await t('repProtocol')}`,
    `rep-section:${await t('repStrengths')}`, `rep-section:${await t('repProblems')}`, `rep-section:${await t('repHomework')}`,
    `rep-section:${await t('repNextFocus')}`, `rep-section:${await t('dashPreLessonRadar')}`, 'fake-plan', 'fake-gens-L/1']);
  assert.deepEqual(d.buttons, [await t('dashDownloadPdf'), await t('dashShareLink')]);
  // Count labels: ×3 only; 1, 0 and missing show none. No severity in this short form.
  assert.deepEqual(d.skills, [`Reading ${EVIL} · 12:40`, 'Counting', 'three ×3', 'one', 'zero', 'missing']);
  // What the student did, then the right way (the correct answer first, else the correction) after a
  // check mark, without labels.
  assert.deepEqual(d.problems, [['wrong sign', '✓ -2'], ['said 5', '✓ is 4'], ['d'], ['d']]);
  assert.deepEqual(d.bullets, ['Page 12', '{"task":7}', 'Decimals']);
  // The report's own brief: check-today and next topics and the note; its last-lesson lines are not shown here.
  assert.deepEqual(d.labels, [await t('dashRecapitulate'), await t('dashNewTopics')]);
  assert.deepEqual(d.lists, [['Check signs'], ['Ratios']]);
  assert.deepEqual(d.note, ['bring the book']);

  // The same appointment without a lesson id asks under its own id.
  await p.page.locator('.dash-slot-card', { hasText: 'Name b' }).locator('.dash-slot-main').click();
  await p.settle();
  assert.deepEqual((await reportPaths(p)).slice(1), ['/api/v1/sessions/b/report']);
  assert.equal((await pane(p)).children.at(-1), 'fake-gens-null');
  await p.page.locator('.dash-slot-card', { hasText: 'Name a' }).locator('.dash-slot-main').click();
  await p.settle();
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
  await p.finish();
});

test('a study version of only blanks is no study version: one notes block, one Edit, one PDF button', async () => {
  const notes = '\\documentclass{article}\n\\begin{document}\nMain notes $x$\n\\end{document}\n';
  const p = await open({
    slots: [doneSlot('a', { lessonId: 'L1' })],
    routes: { '/api/v1/sessions/': ok({ report: { ...REPORT, conspectLatex: notes, studyConspectLatex: ' \n\t \n', studyConspectLanguage: 'es' } }) },
  });
  await p.page.locator('.dash-slot-card', { hasText: 'Name a' }).locator('.dash-slot-main').click();
  await p.settle();
  const seen = await p.page.evaluate(() => {
    const root = document.getElementById('dash-context-pane');
    root.querySelectorAll('.rep-conspect').forEach((b) => { b.open = true; b.dispatchEvent(new Event('toggle')); });
    return {
      blocks: root.querySelectorAll('.rep-conspect').length,
      study: root.querySelectorAll('.rep-conspect-study').length,
      edits: root.querySelectorAll('.rep-conspect-edit').length,
      heading: root.querySelector('.rep-conspect-summary h3').textContent,
      pdf: [...root.querySelectorAll('.dash-report-actions button')].map((b) => b.textContent.trim()),
    };
  });
  assert.deepEqual(seen, { blocks: 1, study: 0, edits: 1, heading: await tr(p, 'repConspect'),
    pdf: [await tr(p, 'dashDownloadPdf'), await tr(p, 'dashShareLink')] });
  await p.finish();
});

test('one report renderer for both views: the notes panel\'s empty sections and subject line are options', async () => {
  const p = await open({ slots: [] });
  const rows = [
    [{}, ['rep-section:Protocol', 'rep-section:Homework']],
    [{ emptySections: true }, ['rep-section:Protocol', 'rep-section:What went well', 'rep-section:Growth points', 'rep-section:Homework']],
    [{ subjectLine: true }, ['rep-section:Protocol', 'rep-section:Homework', 'rep-meta-line:Maths']],
  ];
  for (const [opts, children] of rows) {
    const seen = await p.page.evaluate((o) => {
      const S = window.KAVRO_REPORT_SECTIONS;
      const pane = document.createElement('div');
      const section = (title, child) => {
        const node = document.createElement('section');
        node.className = 'rep-section';
        node.appendChild(document.createElement('h3')).textContent = title;
        node.appendChild(child);
        return node;
      };
      const ctx = { tr: window.KAVRO_HOST.tr, lang: () => 'en', R: window.KAVRO_REPORTS_STATE, section, readOnly: true };
      S.renderReport(pane, 'L1', { protocolSummary: 'Short', strengths: [], problems: [], homework: ['Page 1'],
        subject: { nameRu: 'Математика', nameEn: 'Maths' } }, ctx, o);
      return {
        children: [...pane.children].map((c) => `${c.className}:${c.tagName === 'SECTION' ? c.querySelector('h3').textContent : c.textContent}`),
        empty: [...pane.querySelectorAll('.rep-cards .muted')].map((n) => n.textContent),
      };
    }, opts);
    assert.deepEqual(seen.children, children, JSON.stringify(opts));
    assert.deepEqual(seen.empty, opts.emptySections ? ['—', '—'] : [], JSON.stringify(opts));
  }
  // Without a summary the empty "What went well" stays out; "Growth points" is shown all the same.
  const bare = await p.page.evaluate(() => {
    const pane = document.createElement('div');
    const section = (title) => Object.assign(document.createElement('section'), { textContent: title });
    window.KAVRO_REPORT_SECTIONS.renderReport(pane, 'L1', { strengths: [], problems: [] },
      { tr: window.KAVRO_HOST.tr, lang: () => 'en', R: window.KAVRO_REPORTS_STATE, section }, { emptySections: true });
    return [...pane.children].map((c) => c.textContent);
  });
  assert.deepEqual(bare, ['Growth points']);
  await p.finish();
});

test('a report not yet built, and a report that fails: one note, then the plan and generations', async () => {
  const p = await open({
    slots: [doneSlot('a', { lessonId: 'L1' }), doneSlot('b', { lessonId: 'L2' })],
    routes: {
      '/api/v1/sessions/L1': ok({ report: null, postprocessStatus: 'running' }),
      '/api/v1/sessions/L2': { value: { status: 500, body: { detail: `boom ${EVIL}` } } },
    },
  });
  await p.page.locator('.dash-slot-card', { hasText: 'Name a' }).locator('.dash-slot-main').click();
  await p.settle();
  let d = await pane(p);
  assert.deepEqual(d.children, ['dash-pane-header', 'cal-empty', 'fake-plan', 'fake-gens-L1']);
  assert.deepEqual(d.notes, [await tr(p, 'repNoBody')]);
  await p.page.locator('.dash-slot-card', { hasText: 'Name b' }).locator('.dash-slot-main').click();
  await p.settle();
  d = await pane(p);
  assert.deepEqual(d.children, ['dash-pane-header', 's-note', 'fake-plan', 'fake-gens-L2']);
  assert.deepEqual(d.notes, [await p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 500, body: {} }))]);
  await p.finish();
});

test('a dashboard reload fills a pane still waiting for its notes, and leaves what is typed below it', async () => {
  const waiting = ok({ report: null, postprocessStatus: 'running' });
  const p = await open({
    slots: [doneSlot('a', { lessonId: 'L1' })],
    routes: { '/api/v1/sessions/L1/report': [waiting, waiting, ok({ postprocessStatus: 'done', report: { protocolSummary: 'Built' } })] },
  });
  assert.deepEqual((await pane(p)).children, ['dash-pane-header', 'cal-empty', 'fake-plan', 'fake-gens-L1']);
  // A request being typed in the block below the report.
  await p.page.evaluate(() => {
    const field = document.createElement('textarea');
    field.setAttribute('aria-label', 'request');
    document.querySelector('#dash-context-pane .fake-gens-L1').appendChild(field);
  });
  await p.page.fill('#dash-context-pane textarea', 'Two pages on ratios');
  const reload = async () => {
    await p.page.evaluate(() => window.KAVRO_HOST.reloadDashboard());
    await p.settle();
    await p.settle();
  };
  // Still not built: the note stays; built: the report takes its place, above the same blocks.
  await reload();
  assert.deepEqual((await pane(p)).notes, [await tr(p, 'repNoBody')]);
  await reload();
  const d = await pane(p);
  assert.deepEqual(d.children, ['dash-pane-header', 'dash-report-actions', `rep-section:${await tr(p, 'repProtocol')}`, 'fake-plan', 'fake-gens-L1']);
  assert.deepEqual(d.notes, []);
  assert.equal(await p.page.inputValue('#dash-context-pane textarea'), 'Two pages on ratios');
  assert.equal((await reportPaths(p)).length, 3);
  // Once shown, a reload that changes nothing asks for nothing more.
  await reload();
  assert.equal((await reportPaths(p)).length, 3);
  await p.finish();
});

test('PDF and share: toast on success, banner on failure, a share reply without a link copies nothing', async () => {
  const p = await open({
    slots: [doneSlot('a', { lessonId: 'L1' })],
    routes: {
      '/api/v1/sessions/L1/report': ok({ report: { ...REPORT, studyConspectLatex: 'x', studyConspectLanguage: 'es' } }),
      '/api/v1/sessions/L1/share': [ok({ url: 'https://example.test/s/1' }), ok({}), { value: { status: 500, body: null } }],
    },
    extra: { download_conspect_pdf: [{ value: '/home/t/Downloads/a.pdf' }, { error: 'HTTP 500: secret' }] },
  });
  await copyCatcher(p);
  const toast = () => p.page.evaluate(() => document.getElementById('toast').textContent);
  const banner = () => p.page.evaluate(() => document.getElementById('status-banner').textContent);
  const d = await pane(p);
  assert.equal(d.buttons.length, 3, 'one PDF button per notes language, then the share button');
  await p.page.click('.dash-report-actions button[data-variant="study"]');
  await p.settle();
  assert.equal(await toast(), `${await tr(p, 'dashPdfSaved')} (/home/t/Downloads/a.pdf)`);
  await p.page.click('.dash-report-actions button[data-variant="main"]');
  await p.settle();
  assert.equal(await banner(), await tr(p, 'dashPdfErr'));
  assert.deepEqual((await p.calls('download_conspect_pdf')).map((c) => c.args), [{ lessonId: 'L1', variant: 'study' }, { lessonId: 'L1', variant: 'main' }]);
  assert.equal(await p.page.locator('.dash-report-actions button[data-variant="main"]').isEnabled(), true);

  const share = p.page.locator('.dash-report-actions button:not([data-variant])');
  await share.click();
  await p.settle();
  assert.equal(await toast(), await tr(p, 'dashShareCopied'));
  await share.click();
  await p.settle();
  assert.equal(await banner(), `${await tr(p, 'dashShareErr')}: ${await tr(p, 'apiErr_generic')}`);
  await share.click();
  await p.settle();
  assert.equal(await banner(), `${await tr(p, 'dashShareErr')}: ${await p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 500, body: null }))}`);
  assert.deepEqual(await p.page.evaluate(() => window.__copied), ['https://example.test/s/1']);
  assert.equal(await share.isEnabled(), true);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#dash-context-pane a').length), 0);
  await p.finish();
});

const PRE = (over = {}) => ({
  preLesson: { lastLesson: [], recapitulate: ['Signs', `Powers ${EVIL}`], newTopicSuggestions: 'Ratios', tutorNotes: 'Ask about the test', ...over.preLesson },
  protocolSummary: 'Fractions were hard. Then we practised a lot.',
  lessonDate: '2026-03-03',
  reviewDue: [{ id: 'r 1', skill: 'Signs', errorCount: 1, detail: 'minus times minus' }, { id: 'r2', skill: `Roots ${EVIL}`, errorCount: 3 }],
  ...over,
});
const PLAN = { items: [{ title: 'Done one', status: 'done', position: 0 }, { title: 'Next', status: 'planned', position: 2 }, { title: 'Now', status: 'in_progress', position: 3 }] };

test('the brief of a coming lesson: last lesson, check today, the plan topic, next topics, the note', async () => {
  const p = await open({
    slots: [slot('a')],
    routes: { '/api/v1/students/s1/pre-lesson': ok(PRE()), '/api/v1/students/s1/plan': ok(PLAN) },
  });
  const paths = (await p.calls('calendar_api')).map((c) => c.args.path).filter((x) => x.startsWith('/api/v1/students/s1'));
  assert.deepEqual(paths, [`/api/v1/students/s1/pre-lesson?at=${encodeURIComponent(at(60))}`, '/api/v1/students/s1/plan']);
  const d = await pane(p);
  const t = (k) => tr(p, k);
  assert.deepEqual(d.children, ['dash-pane-header', `rep-section:${await t('dashPreLessonRadar')}`, `rep-section:${await t('dashReviewDue')}`, 'fake-plan', 'fake-gens-null']);
  assert.equal(d.labels.length, 4);
  assert.match(d.labels[0], new RegExp(`^${await t('dashLastLesson')} · \\S`));
  assert.deepEqual(d.labels.slice(1), [await t('dashRecapitulate'), await t('dashPlanNow'), await t('dashNewTopics')]);
  assert.deepEqual(d.lists, [['Fractions were hard.'], ['Signs', `Powers ${EVIL}`], ['Now'], ['Ratios']]);
  assert.deepEqual(d.note, ['Ask about the test']);
  assert.deepEqual(d.review, [`Signs${await t('dashReviewDismiss')}`, `Roots ${EVIL}×3${await t('dashReviewDismiss')}`]);
  assert.equal(d.foreign, 0);
  // "More" shows the whole summary in its place.
  await p.page.click('.dash-pre-more');
  assert.deepEqual((await pane(p)).full, ['Fractions were hard. Then we practised a lot.']);
  assert.deepEqual((await pane(p)).more, []);
  // An item with a detail opens on a click; the page is checked hovered and open.
  await p.page.hover('.dash-review-list > li:first-child');
  await p.page.click('.dash-review-list > li:first-child .dash-review-skill');
  await env.shot(p.page, 'lesson-brief-review-open');
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  await p.finish();
});

test('"More" only when the first sentence is not the whole summary; own lines need none', async () => {
  const cases = [
    ['one short sentence', PRE({ protocolSummary: '  One sentence only.  ' }), [['One sentence only.']], 0],
    ['own last-lesson lines', PRE({ preLesson: { lastLesson: ['Own line'] }, lessonDate: 'last Tuesday morning' }), [['Own line']], 0],
    ['a longer summary', PRE(), [['Fractions were hard.']], 1],
  ];
  for (const [label, pre, lists, more] of cases) {
    const p = await open({ slots: [slot('a')], routes: { '/api/v1/students/s1/pre-lesson': ok(pre), '/api/v1/students/s1/plan': ok({ items: [] }) } });
    const d = await pane(p);
    assert.deepEqual(d.lists.slice(0, 1), lists, label);
    assert.equal(d.more.length, more, label);
    // A lesson date that is no date shows its first 10 characters.
    if (pre.lessonDate === 'last Tuesday morning') assert.equal(d.labels[0], `${await tr(p, 'dashLastLesson')} · last Tuesd`);
    await p.finish();
  }
});

test('a failed pre-lesson request draws the empty brief and drops the plan; an empty brief likewise', async () => {
  const cases = [
    ['failed', { value: { status: 500, body: null } }],
    ['empty', ok({ preLesson: { lastLesson: ' ', tutorNotes: '  ' }, protocolSummary: ' ', reviewDue: [] })],
  ];
  for (const [label, reply] of cases) {
    const p = await open({ slots: [slot('a')], routes: { '/api/v1/students/s1/pre-lesson': reply, '/api/v1/students/s1/plan': ok(PLAN) } });
    const d = await pane(p);
    assert.deepEqual(d.children, ['dash-pane-header', 'dash-warm-empty', 'fake-plan', 'fake-gens-null'], label);
    assert.equal(await p.page.evaluate(() => document.querySelector('#dash-context-pane .dash-warm-title').textContent), await tr(p, 'dashPreLessonRadar'));
    assert.deepEqual(d.notes, [], label);
    await p.finish();
  }
});

test('review items: dismissing the last removes the section; a refused dismiss keeps the item with a tooltip', async () => {
  const p = await open({
    slots: [slot('a')],
    routes: {
      '/api/v1/students/s1/pre-lesson': ok(PRE()),
      '/api/v1/students/s1/plan': ok(PLAN),
      '/api/v1/students/s1/review-items/': [{ value: { status: 500, body: null } }, ok(null)],
    },
  });
  const items = () => p.page.evaluate(() => [...document.querySelectorAll('.dash-review-list > li')].map((li) => [li.className, li.querySelector('.dash-review-dismiss').title]));
  // A click on an item with a detail opens it; the dismiss button does not.
  await p.page.click('.dash-review-list > li:first-child .dash-review-skill');
  await p.page.click('.dash-review-list > li:first-child .dash-review-dismiss');
  await p.settle();
  assert.deepEqual(await items(), [['dash-review-item has-detail open', await tr(p, 'dashReviewDismissErr')], ['dash-review-item', '']]);
  await p.page.click('.dash-review-list > li:first-child .dash-review-dismiss');
  await p.settle();
  assert.deepEqual(await items(), [['dash-review-item', '']]);
  await p.page.click('.dash-review-list > li:first-child .dash-review-dismiss');
  await p.settle();
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('.dash-review').length), 0);
  const posts = (await p.calls('calendar_api')).filter((c) => c.args.method === 'POST').map((c) => c.args.path);
  assert.deepEqual(posts, ['/api/v1/students/s1/review-items/r%201/dismiss', '/api/v1/students/s1/review-items/r%201/dismiss', '/api/v1/students/s1/review-items/r2/dismiss']);
  await p.finish();
});

test('a report or brief that answers after the tutor moved on writes nothing', async () => {
  const p = await open({
    slots: [doneSlot('a', { lessonId: 'L1' }), slot('b')],
    routes: { '/api/v1/students/s1/pre-lesson': ok(PRE()), '/api/v1/students/s1/plan': ok(PLAN) },
  });
  // The default pick is the coming lesson b; pick a and hold its report, then go back to b.
  await p.answer('calendar_api', { route: { '/api/v1/sessions/': { hold: true }, '/api/v1/students/s1/pre-lesson': ok(PRE()), '/api/v1/students/s1/plan': ok(PLAN) } });
  await p.page.locator('.dash-slot-card', { hasText: 'Name a' }).locator('.dash-slot-main').click();
  await p.settle();
  await p.page.locator('.dash-slot-card', { hasText: 'Name b' }).locator('.dash-slot-main').click();
  await p.settle();
  await p.release('calendar_api', ok({ report: REPORT }));
  await p.settle();
  const d = await pane(p);
  assert.equal(await p.page.evaluate(() => document.querySelector('#dash-context-pane .dash-student-name').textContent), 'Name b');
  assert.equal(d.children.filter((c) => c === 'dash-report-actions').length, 0);
  assert.equal(d.children.filter((c) => c === 'fake-plan').length, 1);
  await p.finish();
});

test('the test student shows its example report read-only with its note instead of the action bar', async () => {
  const demoState = (page) => Promise.all([fakeBlocks(page), page.addInitScript(() => {
    const DEMO_ID = '__demo__';
    const fake = {
      DEMO_ID,
      demoVisible: () => true,
      readDone: () => false,
      markDone: () => {},
      demoSlot: (now) => ({ id: DEMO_ID, studentId: DEMO_ID, lessonId: DEMO_ID, studentName: 'Demo', startsAt: now.toISOString(), endsAt: now.toISOString(), status: 'done', demo: true }),
      demoReport: (tr) => ({ protocolSummary: tr('demoNote'), conspectLatex: 'Notes' }),
    };
    Object.defineProperty(window, 'KAVRO_DEMO_STATE', { get: () => fake, set() {}, configurable: true });
  })]);
  const p = await open({ slots: [], open: { beforeLoad: demoState } });
  await p.page.click('#dash-demo-card');
  await p.settle();
  const d = await pane(p);
  assert.deepEqual(d.children.slice(0, 3), ['dash-pane-header', 's-note', 'rep-section']);
  assert.ok(!d.children.includes('dash-report-actions') && !d.children.includes('fake-plan'), JSON.stringify(d.children));
  await p.page.click('#dash-context-pane .rep-conspect-summary');
  assert.equal(await p.page.locator('#dash-context-pane .rep-conspect-edit').count(), 0);
  assert.deepEqual(await reportPaths(p), []);
  await p.finish();
});

test('the report of a lesson row: loading, the view, an error note; signed out a fallback text', async () => {
  const p = await open({
    slots: [],
    routes: { '/api/v1/sessions/ok': ok({ report: { protocolSummary: 'Sum' } }), '/api/v1/sessions/bad': { value: { status: 404, body: null } } },
  });
  const run = (id) => p.page.evaluate(async (lessonId) => {
    const box = document.createElement('div');
    document.body.appendChild(box);
    const pending = window.KAVRO_HOST.renderLessonReport(box, lessonId);
    const first = box.textContent;
    await pending;
    const out = [first, [...box.children].map((c) => c.className.split(' ')[0]), box.textContent];
    box.remove();
    return out;
  }, id);
  const loading = await tr(p, 'repLoading');
  const okRun = await run('ok');
  assert.deepEqual(okRun.slice(0, 2), [loading, ['dash-report-actions', 'rep-section']]);
  const bad = await run('bad');
  assert.deepEqual(bad, [loading, ['s-note'], await p.page.evaluate(() => window.KAVRO_HOST.apiErrorText({ status: 404, body: null }))]);
  await p.finish();
  const out = await env.open({ clock: NOW, answers: bootAnswers({ get_settings: { value: { ...SIGNED_IN, serverUrl: '' } }, calendar_api: { error: 'no_server' } }) });
  const text = await out.page.evaluate(async () => {
    const box = document.createElement('div');
    await window.KAVRO_HOST.renderLessonReport(box, 'x');
    return box.textContent;
  });
  assert.equal(text, await tr(out, 'repFailedGeneric'));
  await out.finish();
});

test('screenshots of the report and the brief in the four languages and both themes', async () => {
  for (const language of ['en', 'es', 'pt-BR', 'ru']) {
    for (const theme of ['light', 'dark']) {
      const base = answers({
        slots: [doneSlot('a', { lessonId: 'L1' }), slot('b')],
        routes: {
          '/api/v1/sessions/': ok({ report: { ...REPORT, studyConspectLatex: 'x', studyConspectLanguage: 'es' } }),
          '/api/v1/students/s1/pre-lesson': ok(PRE()),
          '/api/v1/students/s1/plan': ok(PLAN),
        },
      });
      const p = await env.open({
        clock: NOW, answers: { ...base, get_settings: { value: { ...SIGNED_IN, language } } }, storage: { 'kavro-theme': theme },
      });
      await p.settle();
      assert.equal((await pane(p)).labels.length, 4);
      await env.shot(p.page, `lesson-brief-${language}-${theme}`);
      await p.page.locator('.dash-slot-card', { hasText: 'Name a' }).locator('.dash-slot-main').click();
      await p.settle();
      assert.equal((await pane(p)).buttons.length, 3);
      await env.shot(p.page, `lesson-report-${language}-${theme}`);
      await p.finish();
    }
  }
});

// A report shown in the dashboard's pane for lesson a and in the notes panel, the same answer for both.
async function bothViews(report, lessons) {
  const p = await open({
    slots: [doneSlot('a', { lessonId: 'L1' })],
    routes: { '/api/v1/sessions/': ok({ postprocessStatus: 'done', report }), '/api/v1/lessons': ok(lessons) },
    open: { height: 900 },
  });
  await p.page.click('#reports-btn');
  await p.settle();
  return p;
}
const LESSON_ROW = { id: 'L1', studentId: 's1', studentName: 'Zoe', lessonContext: 'Fractions', endedAt: at(-60), postprocessStatus: 'done' };
const PANE = '#dash-context-pane';
const PANEL = '#rep-detail';

test('the two report views keep their own forms: the pane\'s short cards and lists, the panel\'s labels and blocks', async () => {
  const report = {
    protocolSummary: 'Sum',
    problems: [
      { skill: 'Signs', count: 3, detail: 'wrong sign', correctAnswer: '-2', severity: 'high' },
      { skill: 'Roots', studentAnswer: 'said 5', correction: 'is 4' },
    ],
    preLesson: { recapitulate: ['Signs', ' ', 'Powers'], newTopicSuggestions: 'Ratios', tutorNotes: ' Bring the book ' },
  };
  const p = await bothViews(report, [LESSON_ROW]);
  const forms = (selector) => p.page.evaluate((sel) => {
    const root = document.querySelector(sel);
    const part = (n) => `${n.classList[0]}${n.style.marginTop ? ` @${n.style.marginTop}` : ''}: ${n.innerText}`;
    return {
      cards: [...root.querySelectorAll('.rep-card.bad')].map((c) => [c.className, ...[...c.children].map(part)]),
      context: [...root.querySelectorAll('.dash-pre-box > *')].map((b) => (b.classList.contains('dash-pre-block')
        ? [...b.children].map(part) : [part(b)])),
    };
  }, selector);
  const t = (k) => tr(p, k);
  // The dashboard: the skill and count, what the student did, then 4 px below "✓ " and the right way;
  // the context as the brief's lists, the tutor's note apart without a label.
  assert.deepEqual(await forms(PANE), {
    cards: [
      ['rep-card bad', 'rep-card-skill: Signs ×3', 'rep-card-body: wrong sign', 'rep-card-body @4px: ✓ -2'],
      ['rep-card bad', 'rep-card-skill: Roots', 'rep-card-body: said 5', 'rep-card-body @4px: ✓ is 4'],
    ],
    context: [
      [`dash-pre-lbl: ${await t('dashRecapitulate')}`, 'dash-pre-list: Signs\nPowers'],
      [`dash-pre-lbl: ${await t('dashNewTopics')}`, 'dash-pre-list: Ratios'],
      ['dash-pre-note: Bring the book'],
    ],
  });
  // The notes panel: the label of what the student wrote first, then the skill with its severity, the
  // body, and the right way under its label; each context part a labelled block of text, its lines on
  // lines of their own, the tutor's notes labelled too.
  assert.deepEqual(await forms(PANEL), {
    cards: [
      ['rep-card bad high', `rep-card-label: ${await t('repHowStudent')}`, `rep-card-skill: Signs ×3 · ${await t('repSeverity_high')}`,
        'rep-card-body: wrong sign', `rep-card-label @8px: ${await t('repHowCorrect')}`, 'rep-card-body: -2'],
      ['rep-card bad medium', `rep-card-label: ${await t('repHowStudent')}`, 'rep-card-skill: Roots', 'rep-card-body: said 5',
        `rep-card-label @8px: ${await t('repHowCorrect')}`, 'rep-card-body: is 4'],
    ],
    context: [
      [`dash-pre-lbl: ${await t('dashRecapitulate')}`, 'dash-pre-txt: Signs\nPowers'],
      [`dash-pre-lbl: ${await t('dashNewTopics')}`, 'dash-pre-txt: Ratios'],
      [`dash-pre-lbl: ${await t('dashTutorNotes')}`, 'dash-pre-txt: Bring the book'],
    ],
  });
  for (const language of ['en', 'ru']) {
    await p.page.evaluate((code) => window.KAVRO_HOST.setLanguage(code), language);
    await p.settle();
    await p.page.locator(`${PANEL} .dash-pre-box`).scrollIntoViewIfNeeded();
    await env.shot(p.page, `report-forms-panel-${language}`);
    await p.page.click('#rep-done-btn');
    await p.settle();
    await env.shot(p.page, `report-forms-pane-${language}`);
    await p.page.click('#reports-btn');
    await p.settle();
  }
  await p.finish();
});

test('server values of the wrong kind are left out of both views and of the lesson list', async () => {
  const report = {
    protocolSummary: { text: 'not text' },
    parentReport: { text: 'not text' },
    progressNote: ['not', 'text'],
    homework: [null, 7],
    nextFocus: [null, 'Decimals', 7, true, { task: 1 }],
    tasks: [{ ref: 7, result: null }, { ref: 'Task 1', result: { x: 1 } }],
    strengths: [{ skill: { x: 1 }, evidence: 'Read aloud' }, { skill: 5, evidence: null }],
    problems: [{ skill: 'Signs', count: 2 }, { skill: 'Roots', detail: { x: 1 }, studentAnswer: 'said 5', correctAnswer: 4, correction: 'is 4' }],
    misconceptions: [{ topic: { x: 1 }, belief: 3 }, { topic: 'Zero', belief: 'x/0 = 0', correction: 9 }],
    planSuggestions: [
      { id: 'p1', studentId: 's1', kind: 'topic', state: 'pending' },
      { id: 'p2', studentId: 's1', kind: 'status', title: '  ', status: 'done', state: 'pending' },
      { id: 'p3', studentId: 's1', kind: 'topic', title: { x: 1 }, state: 'accepted' },
      { id: 'p4', studentId: 's1', kind: 'topic', title: 'Ratios', reason: 12, state: 'pending' },
    ],
    subject: { nameRu: 5, nameEn: 'Maths' },
  };
  const lessons = [
    { ...LESSON_ROW, endedAt: 'garbage', startedAt: null },
    { ...LESSON_ROW, id: 'L2', studentName: 'Ann', endedAt: 'garbage', startedAt: '2026-03-05T09:07:00Z' },
    { ...LESSON_ROW, id: 'L3', studentName: 'Bea', endedAt: 17, startedAt: { at: 17 } },
  ];
  const p = await bothViews(report, lessons);
  // Each section of a view by its title, with its items: a card's parts joined by " | ", a list item's
  // text (a plan suggestion's line without its buttons), the parent message's text.
  const sections = (selector) => p.page.evaluate((sel) => {
    const root = document.querySelector(sel);
    const out = {};
    for (const s of root.querySelectorAll('section.rep-section')) {
      out[s.querySelector('h3').textContent] = [...s.querySelectorAll('.rep-card, li, .rep-parent-text')].map((n) => (n.classList.contains('rep-card')
        ? [...n.children].map((c) => c.textContent).join(' | ') : (n.querySelector('.rep-plan-line, .rep-task-text') ?? n).textContent));
    }
    return { sections: out, subject: [...root.querySelectorAll('.rep-meta-line')].map((n) => n.textContent), junk: /\[object |null|«»/.test(root.textContent) };
  }, selector);
  const t = (k) => tr(p, k);
  const shared = {
    [await t('repTasks')]: ['Task 1'],
    [await t('repStrengths')]: [' | Read aloud'],
    [await t('repMisconceptions')]: [`Zero | ${await t('repBelief')} | x/0 = 0`],
    [await t('repPlanSuggestions')]: [`${await t('repPlanAdd')} «Ratios»`],
    [await t('repNextFocus')]: ['Decimals', '{"task":1}'],
  };
  // Left out: an object for the summary, the progress and the parent message; null, numbers and a
  // flag in the lists (a list of nothing else has no section); a problem's body of the wrong kind (its
  // label goes with it); a suggestion without a topic; a subject name that is a number.
  assert.deepEqual(await sections(PANE), {
    sections: { ...shared, [await t('repProblems')]: ['Signs ×2', 'Roots | said 5 | ✓ is 4'] },
    subject: [],
    junk: false,
  });
  assert.deepEqual(await sections(PANEL), {
    sections: { ...shared, [await t('repProblems')]: ['Signs ×2', `${await t('repHowStudent')} | Roots | said 5 | ${await t('repHowCorrect')} | is 4`] },
    subject: ['Maths'],
    junk: false,
  });
  // A lesson's date: the end when it can be read, else the start; neither readable, no date at all.
  const metas = await p.page.$$eval('#rep-list .rep-row-meta', (rows) => rows.map((r) => r.textContent));
  const done = await t('repStatusDone');
  const start = await p.page.evaluate(() => window.KAVRO_REPORTS_STATE.formatWhen('2026-03-05T09:07:00Z', 'en'));
  assert.notEqual(start, '');
  assert.deepEqual(metas, [done, `${start} · ${done}`, done]);
  await p.finish();
});
