// The notes panel with the fake shell and a fake clock: the list and the report, the polling of a
// report being built (a failed refresh keeps the report and polls on), answers for a lesson no longer
// shown dropped, downloads and the share link, the lesson-end event, and a report whose every text
// holds mark-up that must stay text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const EVIL = '<img src=x onerror="window.__pwned=1"></script><script>window.__pwned=2</script> & "q" `b`';

const LESSONS = [
  { id: 'L1', studentId: 's1', studentName: `Anna ${EVIL}`, lessonContext: 'Fractions', startedAt: '2026-03-09T10:00:00Z', endedAt: '2026-03-09T11:00:00Z', postprocessStatus: 'done' },
  { id: 'L2', studentId: 's2', studentName: 'Boris', lessonContext: 'Ratios', startedAt: '2026-03-08T10:00:00Z', endedAt: '2026-03-08T11:00:00Z', postprocessStatus: 'running' },
];
const STUDENTS = [{ id: 's1', name: `Anna ${EVIL}` }, { id: 's2', name: 'Boris' }, { id: 's3', name: 'Clara' }];

// A report whose every text holds mark-up and script fragments, with formulas where texts are rich.
const EVIL_REPORT = {
  postprocessStatus: 'done',
  report: {
    conspectLatex: `\\begin{document}\\section{Intro ${EVIL}}\nArea $\\pi r^2$ ${EVIL} $\\href{javascript:alert(1)}{x}$\n\\end{document}`,
    protocolSummary: `Summary ${EVIL} with $x^2$`,
    talkShare: { tutorSec: 1500, studentSec: 1800 },
    tasks: [{ ref: `Task ${EVIL}`, result: `ok $\\frac12$ ${EVIL}`, independence: 'solo' }, { ref: 'T2', independence: '<b>x</b>' }],
    strengths: [{ skill: `Skill ${EVIL}`, evidence: `Evidence ${EVIL}`, t: `12:40 ${EVIL}` }],
    problems: [{ skill: `P ${EVIL}`, detail: `Detail ${EVIL}`, correctAnswer: `Right ${EVIL}`, severity: 'high', count: 3 }],
    misconceptions: [{ topic: `Topic ${EVIL}`, belief: `Belief ${EVIL}`, correction: `Fix ${EVIL}` }],
    progressNote: `Progress ${EVIL}`,
    planSuggestions: [{ id: 'p1', studentId: 's1', kind: 'status', title: `Plan ${EVIL}`, status: 'done', reason: `Because ${EVIL}`, state: 'pending' }],
    parentReport: `Dear parent ${EVIL}`,
    homework: [`HW ${EVIL}`, { odd: EVIL }],
    nextFocus: [`Focus ${EVIL}`],
    preLesson: { recapitulate: [`Recap ${EVIL}`, ' '], newTopicSuggestions: `New ${EVIL}`, tutorNotes: [] },
    subject: { nameRu: 'Математика', nameEn: `Maths ${EVIL}` },
  },
};
const DONE = { postprocessStatus: 'done', report: { protocolSummary: 'All went well with $a+b$.', strengths: [], problems: [] } };
const PENDING = { postprocessStatus: 'queued', queue: { etaMin: 3.7 }, report: null };

function panelAnswers({ lessons = LESSONS, reports = { L1: EVIL_REPORT, L2: PENDING }, extra = {} } = {}) {
  const route = {
    '/api/v1/appointments': { value: { status: 200, body: [] } },
    '/api/v1/students': { value: { status: 200, body: STUDENTS } },
    '/api/v1/lessons?limit=1': { value: { status: 200, body: lessons.slice(0, 1) } },
    '/api/v1/lessons?limit=40': { value: { status: 200, body: lessons } },
    ...extra,
  };
  for (const [id, reply] of Object.entries(reports)) {
    route[`/api/v1/sessions/${id}/report`] = Array.isArray(reply) ? reply : { value: { status: 200, body: reply } };
  }
  return bootAnswers({ calendar_api: { route } });
}

async function openPage(options = {}) {
  const p = await env.open({ clock: NOW, answers: panelAnswers(options), ...options.open });
  await p.settle();
  return p;
}
async function openPanel(p) {
  await p.page.click('#reports-btn');
  await p.settle();
}
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const reportCalls = async (p) => (await p.calls('calendar_api')).map((c) => c.args.path).filter((x) => x.includes('/report'));
const view = (p) => p.page.evaluate(() => ({
  open: !document.getElementById('reports-scrim').classList.contains('hidden'),
  rows: [...document.querySelectorAll('#rep-list .rep-row')].map((r) => [r.querySelector('.rep-row-title').textContent, r.classList.contains('on')]),
  empty: document.querySelector('#rep-list .cal-empty')?.textContent ?? null,
  filterHidden: document.getElementById('rep-filter-wrap').classList.contains('hidden'),
  status: document.querySelector('#rep-detail .rep-detail-status')?.textContent ?? null,
  detail: document.getElementById('rep-detail').textContent,
  note: document.getElementById('rep-note').textContent,
  noteKind: document.getElementById('rep-note').className,
  summary: document.querySelector('#rep-detail .rep-summary')?.textContent ?? null,
}));

test('a report whose every text holds mark-up: shown as text, formulas typeset, nothing runs', async () => {
  const p = await openPage();
  await openPanel(p);
  const v = await view(p);
  assert.equal(v.open, true);
  assert.deepEqual(v.rows.map((r) => r[1]), [true, false]);
  assert.ok(v.rows[0][0].startsWith('Anna <img'), v.rows[0][0]);
  assert.equal(v.filterHidden, false);
  const found = await p.page.evaluate(() => {
    const pane = document.getElementById('reports-card');
    return {
      foreign: pane.querySelectorAll('img, script, a, iframe, [onerror]').length,
      math: pane.querySelectorAll('.conspect-math .katex').length,
      pwned: window.__pwned ?? null,
      talk: pane.querySelector('.rep-talk-legend').textContent,
      tutorWidth: pane.querySelector('.rep-talk-tutor').style.width,
      sections: [...pane.querySelectorAll('#rep-detail > .rep-section > h3, #rep-detail > details > summary h3')].map((h) => h.textContent),
      parent: pane.querySelector('.rep-parent-text').textContent,
      subject: pane.querySelector('.rep-meta-line').textContent,
      pdf: [...pane.querySelectorAll('.dash-report-actions button')].map((b) => b.textContent.trim()),
      students: pane.querySelector('.rep-student-btn').textContent,
    };
  });
  assert.equal(found.foreign, 0);
  assert.equal(found.pwned, null);
  assert.ok(found.math >= 2, `typeset formulas: ${found.math}`);
  assert.equal(found.talk, 'Teacher 45% · Student 55%');
  assert.equal(found.tutorWidth, '45%');
  assert.deepEqual(found.sections, ['Notes', await tr(p, 'repProtocol'), await tr(p, 'repTalkShare'), await tr(p, 'repTasks'),
    await tr(p, 'repStrengths'), await tr(p, 'repProblems'), await tr(p, 'repMisconceptions'), await tr(p, 'repProgress'),
    await tr(p, 'repPlanSuggestions'), await tr(p, 'repParentReport'), await tr(p, 'repHomework'), await tr(p, 'repNextFocus'),
    await tr(p, 'dashPreLessonRadar')]);
  assert.equal(found.parent, `Dear parent ${EVIL}`);
  assert.equal(found.subject, `Maths ${EVIL}`);
  assert.deepEqual(found.pdf, ['Download PDF', await tr(p, 'dashShareLink')]);
  assert.equal(found.students, await tr(p, 'repStudentAttach'));
  // The notes block opens, and stays open over a repaint of the detail. It fills its view on its
  // "toggle" event, a task of its own after the click.
  await p.page.click('#rep-detail .rep-conspect-summary');
  await p.page.waitForFunction(() => document.querySelector('#rep-detail .conspect-view')?.textContent.length > 0);
  await p.settle();
  const notes = await p.page.evaluate(() => ({
    h3: document.querySelector('.conspect-view h3').textContent,
    math: document.querySelectorAll('.conspect-view .conspect-math .katex').length,
    edit: !!document.querySelector('.rep-conspect-edit'),
  }));
  assert.equal(notes.h3, `Intro ${EVIL}`);
  assert.equal(notes.edit, true);
  assert.equal(notes.math, 2);
  // axe waits on timers of its own: the clock runs from here on.
  await p.page.clock.resume();
  assert.deepEqual(await env.axe(p.page), []);
  await env.shot(p.page, 'reports-panel-report-light');
  await p.page.click('#rep-detail .rep-conspect-edit');
  await p.settle();
  // The lesson-notes editor is in the page, so Edit mounts it: the stored mark-up shows as text.
  const editing = await p.page.evaluate(() => {
    const wrap = document.querySelector('#rep-detail .cs-editor-wrap');
    return {
      editor: !!wrap,
      text: !!wrap && wrap.textContent.includes('<img'),
      foreign: document.getElementById('reports-card').querySelectorAll('img, script, iframe, [onerror]').length,
    };
  });
  assert.deepEqual(editing, { editor: true, text: true, foreign: 0 });
  await env.shot(p.page, 'reports-panel-edit-light');
  assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
  await p.finish();

  // The same report in the dark theme and in Russian.
  const dark = await openPage({ open: { storage: { 'kavro-theme': 'dark' } } });
  await dark.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
  await openPanel(dark);
  await dark.page.click('#rep-detail .rep-conspect-summary');
  await dark.page.waitForFunction(() => document.querySelector('#rep-detail .conspect-view')?.textContent.length > 0);
  await dark.settle();
  await dark.page.clock.resume();
  assert.deepEqual(await env.axe(dark.page), []);
  await env.shot(dark.page, 'reports-panel-report-dark-ru');
  await dark.finish();
});

test('a pending report polls on its schedule; a failed refresh keeps it and polls on; done ends the polling', async () => {
  const fail = { value: { status: 503, body: { detail: 'server <b>down</b>' } } };
  const ok = { value: { status: 200, body: PENDING } };
  const p = await openPage({
    lessons: [LESSONS[1]],
    reports: { L2: [ok, ok, fail, ok, ok, ok, ok, ok, ok, ok, { value: { status: 200, body: DONE } }] },
  });
  await openPanel(p);
  let v = await view(p);
  assert.ok(v.status.includes('Lesson notes are in the queue, about 3 min.'), v.status);
  assert.equal(v.filterHidden, true);
  // Each call is stamped with the page's clock, so the waits between refreshes can be read off.
  await p.page.evaluate(() => {
    const calls = window.__fakeShell.calls;
    const push = calls.push.bind(calls);
    calls.push = (c) => push({ ...c, at: Date.now() });
  });
  const waits = [2000, 2800, 3920, 5488, 7683.2, 10756.48, 15000, 15000, 15000];
  let at = (await p.page.evaluate(() => Date.now()));
  for (let i = 0; i < waits.length; i++) {
    await p.page.clock.runFor(Math.ceil(waits[i]) + 5);
    v = await view(p);
    // The failed third refresh left the report on screen and no error.
    assert.ok(v.status.includes('about 3 min'), `${i}: ${v.status}`);
    assert.equal(v.note, '');
  }
  const stamps = (await p.calls('calendar_api')).filter((c) => c.args.path.includes('/report') && c.at).map((c) => c.at);
  assert.equal(stamps.length, waits.length);
  const gaps = stamps.map((t, i) => (i === 0 ? null : t - stamps[i - 1])).slice(1);
  gaps.forEach((gap, i) => assert.ok(Math.abs(gap - waits[i + 1]) <= 1, `gap ${i + 1}: ${gap}`));
  assert.ok(stamps[0] - at <= waits[0] && stamps[0] - at > waits[0] - 150, `first refresh after ${stamps[0] - at}`);
  await p.page.clock.runFor(15100);
  v = await view(p);
  assert.equal(v.summary, 'All went well with a+b.'.replace('a+b', await p.page.evaluate(() => document.querySelector('.rep-summary .conspect-math').textContent)));
  const calls = (await reportCalls(p)).length;
  await p.page.clock.runFor(60000);
  assert.equal((await reportCalls(p)).length, calls, 'no polling once done');
  await p.finish();
});

test('answers for a lesson no longer shown are dropped, loads and polls alike', async () => {
  const p = await openPage({ reports: { L1: DONE, L2: PENDING } });
  await openPanel(p);
  // Show L2 (pending: it polls), hold its poll, pick L1, then let the old poll answer.
  await p.page.click('#rep-list .rep-row:nth-child(2)');
  await p.settle();
  await p.answer('calendar_api', { hold: true });
  await p.page.clock.runFor(2100);
  assert.equal((await p.held()).length, 1);
  await p.page.click('#rep-list .rep-row:nth-child(1)');
  await p.settle();
  await p.release('calendar_api', { value: { status: 200, body: { postprocessStatus: 'done', report: { protocolSummary: 'LATE L2' } } } }, 0);
  await p.settle();
  // L1's load is still held: the pane waits for it and shows nothing of L2.
  let v = await view(p);
  assert.equal(v.detail, await tr(p, 'repLoading'));
  await p.release('calendar_api', { value: { status: 200, body: { postprocessStatus: 'done', report: { protocolSummary: 'L1 report' } } } }, 0);
  await p.settle();
  v = await view(p);
  assert.equal(v.summary, 'L1 report');
  assert.deepEqual(v.rows.map((r) => r[1]), [true, false]);
  // Two loads of the same lesson, the older answering last: the newer stays.
  await p.page.click('#rep-list .rep-row:nth-child(1)');
  await p.page.click('#rep-list .rep-row:nth-child(1)');
  await p.settle();
  await p.release('calendar_api', { value: { status: 200, body: { postprocessStatus: 'done', report: { protocolSummary: 'newer' } } } }, 1);
  await p.release('calendar_api', { value: { status: 200, body: { postprocessStatus: 'done', report: { protocolSummary: 'older' } } } }, 0);
  await p.settle();
  assert.equal((await view(p)).summary, 'newer');
  await p.finish();
});

test('downloads, the share link and their failures', async () => {
  const p = await openPage({
    open: { beforeLoad: (page) => page.context().grantPermissions(['clipboard-read', 'clipboard-write']) },
    extra: { '/api/v1/sessions/L1/share': [{ value: { status: 200, body: { url: 'https://example.com/s/1' } } }, { value: { status: 500, body: null } }] },
  });
  await p.answer('download_conspect_pdf', [{ value: '/home/t/Downloads/notes <1>.pdf' },
    { error: 'HTTP 404: <html><body>Not found: lesson L1 belongs to someone else</body></html>' }, { error: 'Not a PDF' }]);
  await openPanel(p);
  const pdf = '#rep-detail .dash-report-actions [data-variant="main"]';
  await p.page.click(pdf);
  await p.settle();
  let v = await view(p);
  assert.equal(v.note, `${await tr(p, 'dashPdfSaved')} (/home/t/Downloads/notes <1>.pdf)`);
  assert.match(v.noteKind, /\bok\b/);
  await p.page.click(pdf);
  await p.settle();
  v = await view(p);
  assert.equal(v.note, 'HTTP 404');
  assert.match(v.noteKind, /\berror\b/);
  await p.page.click(pdf);
  await p.settle();
  assert.equal((await view(p)).note, 'Not a PDF');
  assert.deepEqual((await p.calls('download_conspect_pdf')).map((c) => c.args), Array(3).fill({ lessonId: 'L1', variant: 'main' }));
  assert.equal(await p.page.evaluate(() => document.querySelector('#rep-detail [data-variant="main"]').disabled), false);
  const share = '#rep-detail .dash-report-actions .dash-pdf-btn:not([data-variant])';
  // The button rests while the link is fetched and copied, and is back once the note says how it
  // went: the clipboard's answer comes from the browser, after no fixed time.
  const shareAndWait = async () => {
    await p.page.click(share);
    await p.page.waitForFunction((s) => !document.querySelector(s).disabled, share);
  };
  await shareAndWait();
  assert.equal((await view(p)).note, await tr(p, 'dashShareCopied'));
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), 'https://example.com/s/1');
  await shareAndWait();
  v = await view(p);
  assert.ok(v.note.startsWith(`${await tr(p, 'dashShareErr')}: `), v.note);
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), 'https://example.com/s/1', 'a failed share leaves the clipboard alone');
  await p.finish();
});

test('lesson end: an unsealed stop shows the banner only; a sealed one opens the panel on that lesson', async () => {
  const p = await openPage({ reports: { L1: EVIL_REPORT, L2: DONE } });
  await p.emit('session:stopped', { sealed: true });
  await p.emit('session:stopped', { sessionId: 'L2', sealed: false });
  await p.settle();
  let v = await view(p);
  assert.equal(v.open, false);
  const banner = () => p.page.evaluate(() => {
    const b = document.getElementById('status-banner');
    return b.classList.contains('hidden') ? null : b.textContent;
  });
  assert.equal(await banner(), await tr(p, 'repSealPending'));
  await p.page.clock.runFor(11800);
  assert.equal(await banner(), await tr(p, 'repSealPending'));
  await p.page.clock.runFor(400);
  assert.equal(await banner(), null);
  await p.emit('session:stopped', { sessionId: 'L2', sealed: true });
  await p.settle();
  v = await view(p);
  assert.equal(v.open, true);
  assert.deepEqual(v.rows.map((r) => r[1]), [false, true]);
  assert.equal(v.summary !== null, true);
  await p.page.click('#rep-done-btn');
  await p.settle();
  assert.equal((await view(p)).open, false);
  await p.finish();
});

test('signed out: an empty list without an error; the filter; another student for the lesson', async () => {
  const out = await env.open({ clock: NOW, answers: bootAnswers({ get_settings: { value: { ...SIGNED_IN, serverUrl: '', authToken: '' } }, calendar_api: { error: 'no_server' } }) });
  await out.settle();
  // The sign-in card opens over the page; the panel's button is pressed from behind it.
  await out.page.evaluate(() => document.getElementById('reports-btn').click());
  await out.settle();
  let v = await view(out);
  assert.equal(v.empty, await tr(out, 'repEmpty'));
  assert.equal(v.note, '');
  assert.equal(v.detail, await tr(out, 'repPick'));
  await out.finish();

  const p = await openPage({ reports: { L1: DONE, L2: PENDING },
    extra: { '/api/v1/lessons/L1': { value: { status: 200, body: {} } } } });
  await openPanel(p);
  await p.page.fill('#rep-filter', 'RATIO');
  await p.settle();
  assert.deepEqual((await view(p)).rows.map((r) => r[0]), ['Boris · Ratios']);
  await p.page.fill('#rep-filter', 'zzz');
  await p.settle();
  assert.equal((await view(p)).empty, 'Nothing matches “zzz”.');
  await p.page.fill('#rep-filter', '');
  await p.settle();
  await p.page.click('#rep-list .rep-row:nth-child(1)');
  await p.settle();
  await p.page.click('#rep-detail .rep-student-btn');
  const options = await p.page.evaluate(() => [...document.querySelectorAll('.rep-student-pick option')].map((o) => o.textContent));
  assert.deepEqual(options, [await tr(p, 'sessionStudentPick'), 'Boris', 'Clara']);
  await p.page.selectOption('.rep-student-pick', 's3');
  await p.settle();
  const patch = (await p.calls('calendar_api')).find((c) => c.args.method === 'PATCH');
  assert.deepEqual(patch.args, { method: 'PATCH', path: '/api/v1/lessons/L1', body: { studentId: 's3' } });
  v = await view(p);
  assert.equal(v.note, 'Lesson moved to Clara');
  await p.finish();
});

test('notes with a few hundred formulas open at once (time printed)', async () => {
  const body = Array.from({ length: 300 }, (_, i) => `Step ${i}: $\\frac{${i}}{x+1} = \\sqrt{${i}}$ and \\[ \\sum_{k=1}^{${i}} k^2 \\]`).join('\n\n');
  const big = { postprocessStatus: 'done', report: { conspectLatex: `\\begin{document}${body}\\end{document}`, protocolSummary: 'Long notes' } };
  const p = await env.open({ answers: panelAnswers({ reports: { L1: big, L2: DONE } }) });
  await p.settle();
  await p.page.click('#reports-btn');
  await p.page.waitForSelector('#rep-detail .rep-conspect');
  // A repaint with the block folded typesets nothing; the block's first opening fills it.
  const ms = await p.page.evaluate(() => {
    let started = performance.now();
    window.KAVRO_HOST.setLanguage('en');
    const folded = performance.now() - started;
    started = performance.now();
    const block = document.querySelector('#rep-detail .rep-conspect');
    block.open = true;
    block.dispatchEvent(new Event('toggle'));
    return { folded, opened: performance.now() - started };
  });
  const count = await p.page.evaluate(() => document.querySelectorAll('#rep-detail .conspect-math .katex').length);
  assert.equal(count, 600);
  console.log(`notes panel with 600 formulas: repaint folded ${ms.folded.toFixed(0)} ms, first opening ${ms.opened.toFixed(0)} ms`);
  await p.finish();
});

test('notes and report texts of costly shapes paint, and a block that cannot be drawn shows its text plainly', async () => {
  // Nesting 5000 and 20000 deep, 131 KB of unclosed \textbf{, unclosed \[ and \( in rich texts.
  const notes = `\\begin{document}\\section{Start}\n${'\\textbf{'.repeat(5000)}deep${'}'.repeat(5000)}\n\n`
    + `${'{\\large '.repeat(20000)}big${'}'.repeat(20000)}\n\n${'\\textbf{'.repeat(16400)}\n\\end{document}`;
  const costly = {
    postprocessStatus: 'done',
    report: {
      conspectLatex: notes,
      protocolSummary: `Summary ${'\\['.repeat(50000)} end`,
      progressNote: `${'\\('.repeat(50000)} progress`,
      strengths: [{ skill: 'Fractions', evidence: 'Solved $\\frac12 + \\frac13$', t: '12:40' }],
    },
  };
  const p = await env.open({ answers: panelAnswers({ reports: { L1: costly, L2: DONE } }) });
  await p.settle();
  await p.page.click('#reports-btn');
  await p.page.waitForSelector('#rep-detail .rep-conspect');
  await p.page.click('#rep-detail .rep-conspect-summary');
  // The block fills its view on its "toggle" event, a task of its own after the click.
  await p.page.waitForFunction(() => document.querySelector('#rep-detail .conspect-view')?.textContent.length > 0);
  const shown = () => p.page.evaluate(() => {
    const detail = document.getElementById('rep-detail');
    const view = detail.querySelector('.conspect-view');
    return {
      summary: detail.querySelector('.rep-summary').textContent.endsWith(' end'),
      sections: detail.querySelectorAll('.rep-section h3').length,
      strength: detail.querySelectorAll('.rep-card .conspect-math .katex').length,
      heading: view.querySelector('h3')?.textContent ?? null,
      deep: view.querySelector('strong')?.textContent.includes('deep') ?? false,
      big: view.querySelector('.cs-size-large')?.textContent.includes('big') ?? false,
      plain: view.classList.contains('math-plain'),
      text: view.textContent.length,
    };
  });
  let v = await shown();
  assert.deepEqual({ ...v, sections: v.sections >= 3, text: v.text > 0 },
    { summary: true, sections: true, strength: 1, heading: 'Start', deep: true, big: true, plain: false, text: true });

  // A notes view that fails (here its own query throws) shows the body plainly; the rest paints.
  await p.page.evaluate(() => {
    const own = Element.prototype.querySelectorAll;
    Element.prototype.querySelectorAll = function (selector) {
      if (selector === '.conspect-math' && this.classList.contains('conspect-view')) throw new RangeError('Maximum call stack size exceeded');
      return own.call(this, selector);
    };
    window.KAVRO_HOST.setLanguage('en');
  });
  v = await shown();
  assert.equal(v.plain, true);
  assert.equal(v.summary, true);
  assert.equal(v.strength, 1);
  assert.ok(await p.page.evaluate(() => document.querySelector('#rep-detail .conspect-view').textContent.startsWith('\\section{Start}')));
  await p.finish();
});

test('growth points show their severity in the interface language, never the raw value', async () => {
  const report = { postprocessStatus: 'done', report: { protocolSummary: 'Итог', problems: [
    { skill: 'Дроби', detail: 'a', severity: 'high', count: 3 },
    { skill: 'Знаки', detail: 'b', severity: 'low' },
    { skill: 'Степени', detail: 'c', severity: 'critical' },
    { skill: 'Корни', detail: 'd' },
  ] } };
  const p = await env.open({ answers: panelAnswers({ reports: { L1: report, L2: DONE } }), storage: { 'kavro-theme': 'light' } });
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
  await p.settle();
  await p.page.click('#reports-btn');
  await p.page.waitForSelector('#rep-detail .rep-card-skill');
  const skills = await p.page.$$eval('#rep-detail .rep-card.bad .rep-card-skill', (els) => els.map((e) => e.textContent));
  assert.deepEqual(skills, ['Дроби ×3 · высокая важность', 'Знаки · низкая важность', 'Степени', 'Корни']);
  await env.shot(p.page, 'reports-panel-problems-ru');
  await p.finish();
});
