// The generations block and its composer with the fake shell, a fake clock and a fake microphone:
// results in role order with downloads, polling while the block is shown, staging and the file limit,
// chips, the retry key, voice notes, topic tags that follow the study plan, composers that leave the
// page without being closed, and an open request kept through a language switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { HANG_LIMIT, useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const MIN = 60 * 1000;
const at = (minutes) => new Date(NOW + 1000 + minutes * MIN).toISOString();
const EVIL = '<img src=x onerror="window.__pwned=1">';
const ok = (body) => ({ value: { status: 200, body } });

const STUDENTS = [{ id: 's1', name: 'Zoe' }, { id: 's2', name: 'Boris' }];
const SLOTS = [
  { id: 'a', studentId: 's1', studentName: 'Zoe', startsAt: at(-120), endsAt: at(-60), status: 'done', lessonId: 'L1' },
  { id: 'b', studentId: 's2', studentName: 'Boris', startsAt: at(60), endsAt: at(120), status: 'scheduled' },
];
const TOPICS = { groups: [
  { group: 'plan', items: [{ id: 'p1', title: `Fractions ${EVIL}` }, { id: 'p2', title: 'Decimals' }] },
  { group: 'errors', items: [{ id: 'e1', title: 'Signs' }] },
] };
const record = (id, extra = {}) => ({ id, kind: 'homework', status: 'done', createdAt: '2026-03-09T15:04:00Z', source: 'desktop', files: [], ...extra });

function answers({ items = [], topics = TOPICS, preview = ok({ conspect: null }), submit, more = {}, boot = {}, list, cal = {} } = {}) {
  return bootAnswers({
    calendar_api: { route: {
      '/api/v1/appointments': ok(SLOTS),
      '/api/v1/students': ok(STUDENTS),
      '/api/v1/students/s1/generation-topics': ok(topics),
      '/api/v1/lessons': ok([]),
      ...cal,
    } },
    generations_api: { route: {
      '/api/v1/generations?': ok({ items: [] }),
      '/api/v1/generations?studentId=s1&': list ?? ok({ items }),
      '/api/v1/generations/preview': preview,
      ...more,
    } },
    generation_submit: submit ?? { value: { status: 201, body: record('new', { kind: 'plan', status: 'queued' }) } },
    ...boot,
  });
}

// A microphone made of an oscillator: real tracks whose end the tests can see.
function fakeMicrophone() {
  window.__mic = { tracks: [], deny: false };
  const getUserMedia = (constraints) => {
    window.__mic.constraints = constraints;
    if (window.__mic.deny) return Promise.reject(new DOMException('denied', 'NotAllowedError'));
    const ctx = new AudioContext();
    const osc = ctx.createOscillator();
    const dest = ctx.createMediaStreamDestination();
    osc.connect(dest);
    osc.start();
    dest.stream.getTracks().forEach((t) => window.__mic.tracks.push(t));
    return Promise.resolve(dest.stream);
  };
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
}

const pickCard = (p, name) => p.page.locator('#dash-slots-list .dash-slot-card', { hasText: name }).locator('.dash-slot-main').click();

async function openGen(options = {}) {
  const p = await env.open({
    clock: NOW, answers: options.answers ?? answers(options),
    beforeLoad: (page) => page.addInitScript(fakeMicrophone), ...options.open,
  });
  await p.settle();
  // The fake shell answers at once, so the dashboard painted before the later modules loaded; a pick
  // paints again. Zoe's finished lesson: its block offers homework tags from the lesson.
  await pickCard(p, 'Zoe');
  await p.settle();
  await p.settle();
  return p;
}

// Waits in real time (the page's clock stands still) for a condition the page reaches by itself.
async function until(p, fn, arg) {
  const deadline = Date.now() + HANG_LIMIT;
  while (Date.now() < deadline) {
    if (await p.page.evaluate(fn, arg)) return;
    await p.page.waitForTimeout(30);
  }
  if (await p.page.evaluate(fn, arg)) return;
  assert.fail(`never reached: ${fn}`);
}

const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const relayed = async (p, cmd, prefix) => (await p.calls(cmd)).filter((c) => c.args.path.startsWith(prefix));
const statusText = (p) => p.page.evaluate(() => {
  const s = document.querySelector('.gen-composer .gen-status');
  return s ? [s.textContent, s.classList.contains('error')] : null;
});
const stageCalls = async (p) => (await p.calls('generation_stage_file')).map((c) => c.headers);
const dropped = async (p) => (await p.calls('generation_drop_staged')).flatMap((c) => c.args.ids);
const kindButton = (p, key) => p.page.evaluate(async (k) => {
  const label = window.KAVRO_HOST.tr(k);
  [...document.querySelectorAll('.gen-kind-btn')].find((b) => b.textContent === label).click();
}, key);
const pdf = (name) => ({ name, mimeType: 'application/pdf', buffer: Buffer.from(`%PDF-1.4 ${name}`) });
async function pickFiles(p, files) {
  await p.page.setInputFiles('.gen-composer input[type=file]', files);
  await p.settle();
}

test('results: role order, refinement and bot notes, failures, downloads; text stays text; both themes', async () => {
  const items = [
    record('g1', { files: [{ role: 'solutions', filename: `sol ${EVIL}.pdf` }, { role: 'conditions', filename: 'tasks.pdf' }] }),
    record('g2', { kind: 'check', status: 'failed', errorCode: 'model_failed', source: 'telegram' }),
    record('g3', { kind: 'plan', status: 'running', parentGenerationId: 'g0' }),
    record('g4', { status: 'refunded', createdAt: 'not a date' }),
  ];
  const p = await openGen({ items, more: { '/api/v1/generations/g3': ok(record('g3', { status: 'running' })) }, open: { height: 1000 } });
  const rows = await p.page.evaluate(() => [...document.querySelectorAll('.gen-result')].map((r) => ({
    kind: r.querySelector('.gen-result-kind').textContent,
    date: r.querySelector('.gen-result-date').textContent,
    bot: !!r.querySelector('.gen-result-bot'),
    files: [...r.querySelectorAll('.dash-pdf-btn')].map((b) => [b.textContent, b.title]),
    refine: !!r.querySelector('.gen-refine-btn'),
    status: r.querySelector('.gen-result-status')?.textContent ?? null,
    error: !!r.querySelector('.gen-result-status.error'),
  })));
  const [hw, check, plan, refined] = [await tr(p, 'genHomework'), await tr(p, 'genCheck'), await tr(p, 'genPlan'), await tr(p, 'genRefined')];
  assert.deepEqual(rows.map((r) => [r.kind, r.bot, r.refine, r.error]), [
    [hw, false, true, false], [check, true, false, true], [`${plan} · ${refined}`, false, false, false], [hw, false, false, true],
  ]);
  assert.deepEqual(rows[0].files, [[await tr(p, 'genFile_conditions'), 'tasks.pdf'], [await tr(p, 'genFile_solutions'), `sol ${EVIL}.pdf`]]);
  assert.equal(rows[1].status, `${await tr(p, 'genStatusFailed')} ${await tr(p, 'genErrModel')}`);
  assert.equal(rows[2].status, await tr(p, 'genStatusRunning'));
  assert.match(rows[0].date, /9 Mar.*\d\d:\d\d/);
  assert.equal(rows[3].date, 'not a date');
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#dashboard img').length), 0);

  await p.answer('generation_download_pdf', [{ value: '/home/ann/Downloads/tasks.pdf' }, { error: 'HTTP 500' }]);
  await p.page.locator('.gen-result').first().locator('.dash-pdf-btn').first().click();
  await p.settle();
  assert.deepEqual((await p.calls('generation_download_pdf')).map((c) => c.args), [{ generationId: 'g1', role: 'conditions', filename: 'tasks.pdf' }]);
  assert.equal(await p.page.textContent('#toast'), `${await tr(p, 'dashPdfSaved')} (/home/ann/Downloads/tasks.pdf)`);
  await p.page.locator('.gen-result').first().locator('.dash-pdf-btn').nth(1).click();
  await p.settle();
  assert.equal(await p.page.textContent('#status-banner'), await tr(p, 'dashPdfErr'));
  assert.equal(await p.page.locator('.gen-result').first().locator('.dash-pdf-btn').nth(1).isDisabled(), false);

  // A refinement composer opens in the slot, and a plan composer with its tags: both looked at.
  await p.page.click('.gen-refine-btn');
  await p.settle();
  assert.equal(await p.page.textContent('.gen-composer-title'), await tr(p, 'genRefineTitle', { kind: await tr(p, 'genHomework') }));
  assert.equal(await p.page.textContent('.gen-conspect'), await tr(p, 'genRefineContext'));
  assert.equal(await p.page.locator('.gen-topics').count(), 0);
  await kindButton(p, 'genPlan');
  await p.settle();
  assert.equal(await p.page.locator('.gen-composer').count(), 1);
  await p.page.locator('.gen-topic').first().click();
  await p.page.click('.gen-voice-btn');
  await p.settle();
  await p.page.evaluate(() => { document.querySelector('.gen-composer .gen-status').textContent = 'x'; });
  await p.page.click('.gen-voice-btn');
  await until(p, () => document.querySelectorAll('.gen-chip').length === 1);
  await p.page.clock.resume();
  for (const theme of ['light', 'dark']) {
    await p.page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await p.page.locator('.gen-composer').scrollIntoViewIfNeeded();
    await env.shot(p.page, `generations-composer-${theme}`);
    await p.page.locator('.gen-results').scrollIntoViewIfNeeded();
    await env.shot(p.page, `generations-results-${theme}`);
    assert.deepEqual(await env.axe(p.page), [], theme);
  }
  assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
  await p.finish();
});

test('a queued request is polled every 5 s until done; a block that left the page polls no more', async () => {
  const queued = record('new', { kind: 'plan', status: 'queued' });
  const p = await openGen({
    more: { '/api/v1/generations/new': [ok({ ...queued, status: 'running' }), ok(record('new', { kind: 'plan', files: [{ role: 'plan', filename: 'p.pdf' }] }))] },
    submit: { value: { status: 201, body: queued } },
  });
  await kindButton(p, 'genPlan');
  await p.settle();
  await p.page.fill('.gen-text', 'Fractions first');
  await p.page.click('.gen-run-btn');
  await p.settle();
  assert.equal(await p.page.locator('.gen-composer').count(), 0);
  assert.equal(await p.page.textContent('.gen-result .gen-result-status'), await tr(p, 'genStatusQueued'));
  const polls = async () => (await relayed(p, 'generations_api', '/api/v1/generations/new')).length;
  await p.page.clock.runFor(4700);
  assert.equal(await polls(), 0);
  await p.page.clock.runFor(400);
  assert.equal(await polls(), 1);
  assert.equal(await p.page.textContent('.gen-result .gen-result-status'), await tr(p, 'genStatusRunning'));
  await p.page.clock.runFor(5000);
  assert.equal(await polls(), 2);
  assert.deepEqual(await p.page.locator('.gen-result').first().locator('.dash-pdf-btn').allTextContents(), [await tr(p, 'genFile_plan')]);
  await p.page.clock.runFor(20000);
  assert.equal(await polls(), 2);
  await p.finish();

  // Another pick removes the block while a generation runs: after that, no poll goes out.
  const q = await openGen({ items: [queued], more: { '/api/v1/generations/new': ok(queued) } });
  const qPolls = async () => (await relayed(q, 'generations_api', '/api/v1/generations/new')).length;
  await q.page.clock.runFor(5100);
  assert.equal(await qPolls(), 1);
  await pickCard(q, 'Boris');
  await q.settle();
  await q.page.clock.runFor(30000);
  assert.equal(await qPolls(), 1);
  await q.finish();
});

test('staging: ten of twelve, the limit note, unsupported files, refusals, chips that drop at once', async () => {
  const p = await openGen();
  await kindButton(p, 'genHomework');
  await p.settle();
  assert.equal((await relayed(p, 'calendar_api', '/api/v1/students/s1/generation-topics'))[0].args.path,
    '/api/v1/students/s1/generation-topics?kind=homework&lessonId=L1');
  const twelve = Array.from({ length: 12 }, (_, i) => pdf(`Work ${i}.pdf`));
  await pickFiles(p, [...twelve, { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hi') }]);
  await until(p, () => document.querySelectorAll('.gen-chip').length === 10);
  const headers = await stageCalls(p);
  assert.equal(headers.length, 10);
  assert.deepEqual(headers[1], { 'x-stage-id': headers[1]['x-stage-id'], 'x-file-name': 'Work%201.pdf', 'x-file-mime': 'application/pdf' });
  assert.equal(new Set(headers.map((h) => h['x-stage-id'])).size, 10);
  headers.forEach((h) => assert.match(h['x-stage-id'], /^st[0-9a-z]+$/));
  assert.deepEqual(await statusText(p), [`${await tr(p, 'genErrLimit')} ${await tr(p, 'genErrUnsupported')}: notes.txt`, true]);
  assert.equal(await p.page.textContent('.gen-count'), await tr(p, 'genFilesCount', { n: 10, max: 10 }));
  // The stage call carried the file's own bytes.
  const first = (await p.calls('generation_stage_file'))[0];
  assert.equal(Buffer.from(first.bytes).toString(), '%PDF-1.4 Work 0.pdf');

  // A chip's cross drops its stage id at once.
  await p.page.locator('.gen-chip').nth(2).locator('.gen-chip-x').click();
  await p.settle();
  assert.deepEqual(await dropped(p), [headers[2]['x-stage-id']]);
  assert.equal(await p.page.locator('.gen-chip').count(), 9);

  // Refusals of the native side: size has its own text, anything else the generic one.
  await p.answer('generation_stage_file', [{ error: 'attachment_too_large' }, { error: 'staging_poisoned' }]);
  await pickFiles(p, [pdf('big.pdf')]);
  await until(p, () => document.querySelector('.gen-status').textContent !== '');
  assert.deepEqual(await statusText(p), [await tr(p, 'genErrTooLarge'), true]);
  await pickFiles(p, [pdf('other.pdf')]);
  await until(p, (t) => document.querySelector('.gen-status').textContent === t, await tr(p, 'genErrGeneric'));
  assert.equal(await p.page.locator('.gen-chip').count(), 9);
  await p.finish();
});

test('run: the checks, a retry with the same key, a ticked tag alone, a check without files', async () => {
  const p = await openGen({ submit: [{ value: { status: 502, body: { detail: 'model_failed' } } }, { error: 'no_server' },
    { value: { status: 201, body: record('n1', { kind: 'homework', status: 'queued' }) } }] });
  await kindButton(p, 'genCheck');
  await p.settle();
  assert.equal(await p.page.locator('.gen-composer .gen-text').count(), 0);
  assert.equal(await p.page.locator('.gen-composer .gen-voice-btn').count(), 0);
  await p.page.click('.gen-run-btn');
  assert.deepEqual(await statusText(p), [await tr(p, 'genErrNeedFiles'), true]);

  await kindButton(p, 'genHomework');
  await p.settle();
  await p.page.click('.gen-run-btn');
  assert.deepEqual(await statusText(p), [await tr(p, 'genErrEmpty'), true]);
  await pickFiles(p, [pdf('a.pdf')]);
  await until(p, () => document.querySelectorAll('.gen-chip').length === 1);
  await p.page.fill('.gen-text', 'Only odd tasks');
  await p.page.click('.gen-run-btn');
  await p.settle();
  assert.deepEqual(await statusText(p), [await tr(p, 'genErrModel'), true]);
  await p.page.click('.gen-run-btn');
  await p.settle();
  assert.deepEqual(await statusText(p), [await tr(p, 'genErrGeneric'), true]);
  assert.equal(await p.page.locator('.gen-chip').count(), 1);
  await p.page.click('.gen-run-btn');
  await p.settle();
  const sent = (await p.calls('generation_submit')).map((c) => c.args);
  assert.equal(sent.length, 3);
  const stageId = (await stageCalls(p))[0]['x-stage-id'];
  assert.deepEqual(sent[0], { kind: 'homework', studentId: 's1', parentId: null, text: 'Only odd tasks', stageIds: [stageId],
    idempotencyKey: sent[0].idempotencyKey, topicIds: [] });
  assert.deepEqual(sent.map((a) => a.idempotencyKey), Array(3).fill(sent[0].idempotencyKey));
  assert.match(sent[0].idempotencyKey, /^desk-/);
  // Sent: the composer closed, its files dropped, the new record on top.
  assert.equal(await p.page.locator('.gen-composer').count(), 0);
  assert.deepEqual(await dropped(p), [stageId]);
  assert.equal(await p.page.locator('.gen-result').count(), 1);

  // A plan with one ticked tag and nothing else may be sent; the tags go in the order of ticking.
  await p.answer('generation_submit', { value: { status: 201, body: record('n2', { kind: 'plan', status: 'queued' }) } });
  await kindButton(p, 'genPlan');
  await p.settle();
  await p.page.locator('.gen-topic', { hasText: 'Signs' }).click();
  await p.page.locator('.gen-topic', { hasText: 'Decimals' }).click();
  assert.deepEqual(await p.page.locator('.gen-topic').evaluateAll((b) => b.map((x) => x.getAttribute('aria-pressed'))), ['false', 'true', 'true']);
  await p.page.click('.gen-run-btn');
  await p.settle();
  const plan = (await p.calls('generation_submit')).at(-1).args;
  assert.deepEqual([plan.kind, plan.text, plan.stageIds, plan.topicIds], ['plan', '', [], ['e1', 'p2']]);
  assert.notEqual(plan.idempotencyKey, sent[0].idempotencyKey);
  await p.finish();
});

test('a plan change reloads an open plan composer\'s tags and unticks the ones no longer offered', async () => {
  const p = await openGen();
  await kindButton(p, 'genPlan');
  await p.settle();
  await p.page.locator('.gen-topic', { hasText: 'Decimals' }).click();
  await p.page.locator('.gen-topic', { hasText: 'Fractions' }).click();
  const loads = async () => (await relayed(p, 'calendar_api', '/api/v1/students/s1/generation-topics')).length;
  assert.equal(await loads(), 1);
  await p.answer('calendar_api', { route: { '/api/v1/students/s1/generation-topics': ok({ groups: [{ group: 'plan', items: [{ id: 'p1', title: 'Fractions' }, { id: 'p3', title: 'Percent' }] }] }) } });
  await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('kavro:study-plan-changed', { detail: { studentId: 's2' } })));
  await p.settle();
  assert.equal(await loads(), 1);
  await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('kavro:study-plan-changed', { detail: { studentId: 's1' } })));
  await p.settle();
  assert.equal(await loads(), 2);
  const tags = await p.page.locator('.gen-topic').evaluateAll((b) => b.map((x) => [x.textContent, x.classList.contains('on')]));
  assert.deepEqual(tags, [['Fractions', true], ['Percent', false]]);
  // A reply that fails leaves the tags as they were.
  await p.answer('calendar_api', { route: { '/api/v1/students/s1/generation-topics': { value: { status: 500, body: null } } } });
  await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('kavro:study-plan-changed', { detail: { studentId: 's1' } })));
  await p.settle();
  assert.equal(await p.page.locator('.gen-topic').count(), 2);
  await p.page.click('.gen-run-btn');
  await p.settle();
  assert.deepEqual((await p.calls('generation_submit'))[0].args.topicIds, ['p1']);
  await p.finish();
});

test('voice notes: recorded audio only, run refused while recording, busy during a lesson, denied microphone', async () => {
  const p = await openGen();
  await kindButton(p, 'genHomework');
  await p.settle();
  await p.page.click('.gen-voice-btn');
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => window.__mic.constraints), { audio: true, video: false });
  assert.equal(await p.page.textContent('.gen-voice-btn'), await tr(p, 'genVoiceStop'));
  assert.equal(await p.page.locator('.gen-voice-btn.rec').count(), 1);
  assert.deepEqual(await statusText(p), [await tr(p, 'genVoiceRec'), false]);
  await p.page.click('.gen-run-btn');
  assert.deepEqual(await statusText(p), [await tr(p, 'genVoiceFinish'), true]);
  assert.equal((await p.calls('generation_submit')).length, 0);
  await p.page.click('.gen-voice-btn');
  await until(p, () => document.querySelectorAll('.gen-chip').length === 1);
  const [h] = await stageCalls(p);
  assert.equal(h['x-file-mime'], 'audio/webm');
  assert.equal(decodeURIComponent(h['x-file-name']), 'Voice note 1.webm');
  assert.deepEqual(await p.page.evaluate(() => window.__mic.tracks.map((t) => t.readyState)), ['ended']);
  assert.equal(await p.page.textContent('.gen-voice-btn'), await tr(p, 'genVoice'));
  assert.deepEqual(await statusText(p), ['', false]);

  await p.page.evaluate(() => { window.__mic.deny = true; });
  await p.page.click('.gen-voice-btn');
  await p.settle();
  assert.deepEqual(await statusText(p), [await tr(p, 'genVoiceDenied'), true]);
  await p.finish();

  const busy = await openGen({ answers: answers({ boot: { session_state: { value: { active: true, sessionId: 'x', elapsedSec: 5, capMinutes: 0, audioWarnings: [] } } } }) });
  await kindButton(busy, 'genHomework');
  await busy.settle();
  await busy.page.click('.gen-voice-btn');
  await busy.settle();
  assert.deepEqual(await statusText(busy), [await tr(busy, 'genVoiceBusy'), true]);
  assert.equal(await busy.page.evaluate(() => window.__mic.constraints ?? null), null);
  await busy.finish();

  // A web view that records none of the voice-note types (WebKitGTK without its recorder back end)
  // shows no voice button.
  const mute = await openGen({ open: { beforeLoad: async (page) => {
    await page.addInitScript(fakeMicrophone);
    await page.addInitScript(() => { MediaRecorder.isTypeSupported = () => false; });
  } } });
  await kindButton(mute, 'genHomework');
  await mute.settle();
  assert.equal(await mute.page.locator('.gen-voice-btn.hidden').count(), 1);
  await mute.finish();
});

test('a composer that leaves the page unclosed ends its recording and drops its staged files', async () => {
  const cases = [
    ['another composer in the slot', (p) => kindButton(p, 'genPlan')],
    ['the pane repainted by another pick', (p) => pickCard(p, 'Boris')],
    ['a dashboard reload that moves the picked lesson', async (p) => {
      await p.answer('calendar_api', { route: {
        '/api/v1/appointments': ok([{ ...SLOTS[0], endsAt: at(-50) }, SLOTS[1]]),
        '/api/v1/students': ok(STUDENTS),
        '/api/v1/students/s1/generation-topics': ok(TOPICS),
        '/api/v1/lessons': ok([]),
      } });
      await p.page.evaluate(() => window.KAVRO_HOST.reloadDashboard());
    }],
    ['a sign-out', async (p) => {
      await p.answer('get_settings', { value: { ...SIGNED_IN, authToken: '' } });
      await p.page.evaluate(() => window.KAVRO_HOST.refreshAfterAccountChange());
    }],
  ];
  for (const [label, leave] of cases) {
    const p = await openGen();
    await kindButton(p, 'genHomework');
    await p.settle();
    await pickFiles(p, [pdf('kept.pdf')]);
    await until(p, () => document.querySelectorAll('.gen-chip').length === 1);
    await p.page.click('.gen-voice-btn');
    await p.settle();
    // A staging still under way when the composer leaves: its answer drops the id at once.
    await p.answer('generation_stage_file', { hold: true });
    await pickFiles(p, [pdf('late.pdf')]);
    await until(p, () => window.__fakeShell.held().length === 1);
    const ids = (await stageCalls(p)).map((x) => x['x-stage-id']);
    await leave(p);
    await p.settle();
    await p.settle();
    assert.deepEqual(await p.page.evaluate(() => window.__mic.tracks.map((t) => t.readyState)), ['ended'], label);
    assert.deepEqual(await dropped(p), [ids[0]], label);
    await p.release('generation_stage_file', { value: null });
    await p.settle();
    assert.deepEqual(await dropped(p), ids, label);
    // The recording stopped without keeping its data: nothing more was staged.
    assert.equal((await stageCalls(p)).length, 2, label);
    await p.finish();
  }
});

test('a dashboard reload that changes nothing the pane shows keeps the composer and its files', async () => {
  const p = await openGen();
  await kindButton(p, 'genHomework');
  await p.settle();
  await pickFiles(p, [pdf('kept.pdf')]);
  await until(p, () => document.querySelectorAll('.gen-chip').length === 1);
  await p.page.fill('.gen-composer textarea', 'Two pages on ratios');
  await p.page.evaluate(() => window.KAVRO_HOST.reloadDashboard());
  await p.settle();
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => [document.querySelectorAll('.gen-composer .gen-chip').length,
    document.querySelector('.gen-composer textarea').value]), [1, 'Two pages on ratios']);
  assert.deepEqual(await dropped(p), []);
  await p.finish();
});

test('an open request keeps its text, focus, caret, tags and files through language switches and a reload', async () => {
  const cases = [
    // [case, opens the composer, what the run sends besides the text and the file]
    ['a new plan', async (p) => {
      await kindButton(p, 'genPlan');
      await p.settle();
      await p.page.locator('.gen-topic', { hasText: 'Signs' }).click();
    }, { kind: 'plan', parentId: null, topicIds: ['e1'] }],
    ['a refinement', async (p) => {
      await p.page.click('.gen-refine-btn');
      await p.settle();
    }, { kind: null, parentId: 'g1', topicIds: [] }],
  ];
  const composer = (p) => p.page.evaluate(() => {
    const c = document.querySelector('#dash-context-pane .gen-composer');
    if (!c) return null;
    const area = c.querySelector('.gen-text');
    return {
      value: area.value, focused: document.activeElement === area, caret: [area.selectionStart, area.selectionEnd],
      tags: [...c.querySelectorAll('.gen-topic.on')].map((t) => t.textContent),
      chips: [...c.querySelectorAll('.gen-chip-name')].map((n) => n.textContent),
    };
  });
  for (const [label, openComposer, sends] of cases) {
    const p = await openGen({ items: [record('g1', { files: [{ role: 'conditions', filename: 'a.pdf' }] })] });
    await openComposer(p);
    await pickFiles(p, [pdf('kept.pdf')]);
    await until(p, () => document.querySelectorAll('.gen-chip').length === 1);
    await p.page.click('.gen-composer .gen-text');
    await p.page.keyboard.type('Two pages on ratios');
    await p.page.keyboard.press('ArrowLeft');
    const left = await composer(p);
    assert.deepEqual([left.value, left.focused, left.caret, left.chips], ['Two pages on ratios', true, [18, 18], ['kept.pdf']], label);
    for (const language of ['ru', 'es']) {
      await p.page.evaluate((code) => window.KAVRO_HOST.setLanguage(code), language);
      await p.settle();
      assert.deepEqual(await composer(p), left, `${label}, ${language}`);
      // Its words follow the switch.
      assert.equal(await p.page.textContent('.gen-composer .gen-run-btn'), await tr(p, sends.parentId ? 'genRunRefine' : 'genRun'), `${label}, ${language}`);
      if (language === 'ru') await env.shot(p.page, `generations-typed-switched-ru-${sends.kind ?? 'refine'}`);
    }
    await p.page.evaluate(() => window.KAVRO_HOST.reloadDashboard());
    await p.settle();
    assert.deepEqual(await composer(p), left, `${label}, reload`);
    assert.deepEqual(await dropped(p), [], label);
    // The request goes out as composed, under the key it had from the start.
    await p.page.click('.gen-run-btn');
    await p.settle();
    const sent = (await p.calls('generation_submit')).map((c) => c.args);
    const stageIds = (await stageCalls(p)).map((h) => h['x-stage-id']);
    assert.deepEqual(sent.map((a) => [a.kind, a.parentId, a.text, a.stageIds, a.topicIds]),
      [[sends.kind, sends.parentId, 'Two pages on ratios', stageIds, sends.topicIds]], label);
    await p.finish();
  }
});

// Switches the page to `language` and lets the repaint finish.
async function switchTo(p, language) {
  await p.page.evaluate((code) => window.KAVRO_HOST.setLanguage(code), language);
  await p.settle();
}

test('every status line of the block says its words again in the new language, with their values', async () => {
  const line = (p, selector) => p.page.evaluate((sel) => {
    const node = document.querySelector(`#dash-context-pane ${sel}`);
    return node ? [node.textContent, node.classList.contains('error')] : null;
  }, selector);
  const cases = [
    // [case, options of the page, what shows the line, the line, its words by the page's `tr`]
    ['the composer sending', { submit: { hold: true } }, async (p) => {
      await kindButton(p, 'genHomework');
      await p.settle();
      await p.page.fill('.gen-composer textarea', 'Two pages on ratios');
      await p.page.click('.gen-run-btn');
      await p.settle();
    }, '.gen-status', async (t) => [await t('genSending'), false]],
    ['files refused, by name', {}, async (p) => {
      await kindButton(p, 'genHomework');
      await p.settle();
      await pickFiles(p, [{ name: `run ${EVIL}.exe`, mimeType: 'application/x-msdownload', buffer: Buffer.from('MZ') }]);
    }, '.gen-status', async (t) => [`${await t('genErrUnsupported')}: run ${EVIL}.exe`, true]],
    ['a preview that failed', { preview: { value: { status: 500, body: null } } }, async (p) => {
      await kindButton(p, 'genHomework');
      await p.settle();
    }, '.gen-preview-err', async (t) => [await t('genErrGeneric'), true]],
    ['the results list loading', { list: { hold: true } }, async () => {}, '.gen-loading', async (t) => [await t('repLoading'), false]],
  ];
  for (const [label, options, show, selector, words] of cases) {
    const p = await openGen(options);
    await show(p);
    const t = (key) => tr(p, key);
    assert.deepEqual(await line(p, selector), await words(t), label);
    for (const language of ['ru', 'es']) {
      await switchTo(p, language);
      const now = await line(p, selector);
      assert.deepEqual(now, await words(t), `${label}, ${language}`);
    }
    assert.equal(await p.page.evaluate(() => window.__pwned ?? null), null);
    await p.finish();
  }
});

test('a voice note recorded across a switch ends as a file, and its line goes', async () => {
  const p = await openGen();
  await kindButton(p, 'genHomework');
  await p.settle();
  await p.page.click('.gen-voice-btn');
  await p.settle();
  assert.deepEqual(await statusText(p), [await tr(p, 'genVoiceRec'), false]);
  await switchTo(p, 'ru');
  assert.deepEqual(await statusText(p), [await tr(p, 'genVoiceRec'), false]);
  assert.equal(await p.page.textContent('.gen-voice-btn'), await tr(p, 'genVoiceStop'));
  await env.shot(p.page, 'generations-voice-switched-ru');
  await p.page.click('.gen-voice-btn');
  await until(p, () => document.querySelectorAll('.gen-chip').length === 1);
  assert.deepEqual(await statusText(p), ['', false]);
  assert.equal(decodeURIComponent((await stageCalls(p))[0]['x-file-name']), `${await tr(p, 'genVoiceName', { n: 1 })}.webm`);
  assert.equal(await p.page.textContent('.gen-voice-btn'), await tr(p, 'genVoice'));
  await p.finish();
});

test('a download under way across a switch: the buttons of its file drawn again rest until it ends', async () => {
  const files = [{ role: 'conditions', filename: 'tasks.pdf' }, { role: 'solutions', filename: 'answers.pdf' }];
  const p = await openGen({
    items: [record('g1', { files })],
    cal: { '/api/v1/sessions/L1/report': ok({ report: { protocolSummary: 'Fractions' } }) },
    boot: { generation_download_pdf: { hold: true }, download_conspect_pdf: { hold: true } },
  });
  // The lesson report's PDF, then the generation's two files.
  const buttons = () => p.page.evaluate(() => [...document.querySelectorAll('#dash-context-pane .gen-files .dash-pdf-btn, #dash-context-pane .dash-report-actions [data-variant]')]
    .map((b) => [b.textContent.trim(), b.disabled]));
  const before = await buttons();
  assert.deepEqual(before.map((b) => b[1]), [false, false, false]);
  await p.page.locator('#dash-context-pane .gen-files .dash-pdf-btn').first().click();
  await p.page.locator('#dash-context-pane .dash-report-actions [data-variant]').click();
  await p.settle();
  for (const language of ['ru', 'es']) {
    await switchTo(p, language);
    const shown = await buttons();
    // Drawn again in the new language: the two under way rest, the other file's button does not.
    assert.notDeepEqual(shown.map((b) => b[0]), before.map((b) => b[0]), language);
    assert.deepEqual(shown.map((b) => b[1]), [true, true, false], language);
    await p.page.evaluate(() => document.querySelectorAll('#dash-context-pane [data-download]').forEach((b) => b.click()));
    await p.settle();
    assert.equal((await p.calls('generation_download_pdf')).length, language === 'ru' ? 2 : 3, `${language}: only the other file was asked for`);
    assert.equal((await p.calls('download_conspect_pdf')).length, 1, language);
    const other = (await p.held()).findIndex((h) => h.cmd === 'generation_download_pdf' && h.args.role === 'solutions');
    await p.release('generation_download_pdf', { value: '/home/ann/Downloads/answers.pdf' }, other);
    await p.settle();
  }
  // Once a download ends its buttons work again.
  await p.release('generation_download_pdf', { value: '/home/ann/Downloads/tasks.pdf' });
  await p.release('download_conspect_pdf', { value: '/home/ann/Downloads/notes.pdf' });
  await p.settle();
  assert.deepEqual((await buttons()).map((b) => b[1]), [false, false, false]);
  assert.deepEqual((await p.calls('generation_download_pdf')).map((c) => c.args.role), ['conditions', 'solutions', 'solutions']);
  await p.page.locator('#dash-context-pane .gen-files .dash-pdf-btn').first().click();
  await p.settle();
  assert.equal((await p.calls('generation_download_pdf')).length, 4);
  await p.finish();
});

test('the block and a plan composer in Russian', async () => {
  const p = await openGen({ items: [record('g1', { files: [{ role: 'conditions', filename: 'a.pdf' }, { role: 'solutions', filename: 'b.pdf' }] })],
    answers: undefined, open: { height: 1000 }, boot: { get_settings: { value: { ...SIGNED_IN, language: 'ru' } } } });
  await kindButton(p, 'genPlan');
  await p.settle();
  await p.page.locator('.gen-block').scrollIntoViewIfNeeded();
  await env.shot(p.page, 'generations-ru');
  assert.equal(await p.page.textContent('.gen-block > h3'), await tr(p, 'genSectionTitle'));
  await p.finish();
});

test('the settings window hides the bot section and asks nothing about bots', async () => {
  const p = await openGen();
  await p.page.evaluate(() => {
    const box = document.getElementById('bots-box');
    box.textContent = 'stale';
    window.KAVRO_GENERATIONS_UI.loadBots();
  });
  assert.deepEqual(await p.page.evaluate(() => {
    const box = document.getElementById('bots-box');
    return [box.textContent, box.classList.contains('hidden')];
  }), ['', true]);
  assert.equal((await p.calls('generations_api')).filter((c) => c.args.path.includes('/bots')).length, 0);
  await p.finish();
});
