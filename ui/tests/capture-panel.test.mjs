// The capture panel with the fake shell and a fake clock: starting a lesson by the picker's choice,
// consent, refusals, meters, the feed, banners, the time-cap notice and stops that never start one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bootAnswers, IDLE, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const MIN = 60 * 1000;
const at = (minutes) => new Date(NOW + 1000 + minutes * MIN).toISOString();

const STUDENTS = [
  { id: 's1', name: 'Anna <b>Petrova</b>', consentActive: true },
  { id: 's2', name: 'Boris', consentActive: false },
];
const slot = (id, studentId, from, to, status = 'scheduled') =>
  ({ id, studentId, studentName: 'x', startsAt: at(from), endsAt: at(to), status });
const ACTIVE = { active: true, sessionId: 'sess-1', elapsedSec: 10, capMinutes: 60, audioWarnings: [] };

function dayAnswers({ slots = [], students = STUDENTS, overrides = {} } = {}) {
  return bootAnswers({
    calendar_api: {
      route: {
        '/api/v1/appointments': { value: { status: 200, body: slots } },
        '/api/v1/students': { value: { status: 200, body: students } },
        '/api/v1/lessons': { value: { status: 200, body: [] } },
      },
    },
    session_toggle: { value: ACTIVE },
    ...overrides,
  });
}

async function openPanel(options = {}) {
  const p = await env.open({ clock: NOW, answers: dayAnswers(options), ...options.open });
  await p.settle();
  return p;
}

const state = (p) => p.page.evaluate(() => {
  const banner = document.getElementById('status-banner');
  const sel = document.getElementById('session-student');
  return {
    banner: banner.classList.contains('hidden') ? null : banner.textContent,
    picked: sel.value,
    attention: sel.classList.contains('attention'),
    active: document.getElementById('session-btn').classList.contains('active'),
  };
});
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const lessonCalls = async (p) => (await p.calls()).filter((c) => ['session_toggle', 'calendar_start', 'session_state'].includes(c.cmd))
  .map((c) => (c.cmd === 'session_state' ? c.cmd : `${c.cmd} ${JSON.stringify(c.args)}`));

// A consent dialog stand-in: records whom it was opened for and answers as told.
async function withConsentDialog(p, answer) {
  await p.page.evaluate((a) => {
    window.__consentAsked = [];
    window.KAVRO_TUTOR_UI = { openConsent: (student) => { window.__consentAsked.push(student.id); return Promise.resolve(a); } };
  }, answer);
}

test('the picker: options in order, names as text, the appointment of now as default', async () => {
  const p = await openPanel({ slots: [slot('a1', 's2', -5, 55)] });
  const picker = await p.page.evaluate(() => {
    const sel = document.getElementById('session-student');
    return { options: [...sel.options].map((o) => [o.value, o.textContent, o.disabled]), value: sel.value, title: sel.title, bold: sel.querySelectorAll('b').length };
  });
  assert.deepEqual(picker.options, [
    ['', await tr(p, 'sessionStudentPick'), true], ['s1', 'Anna <b>Petrova</b>', false], ['s2', 'Boris', false],
    ['__none__', await tr(p, 'sessionStudentNone'), false],
  ]);
  assert.equal(picker.value, 's2');
  assert.equal(picker.title, 'Boris');
  assert.equal(picker.bold, 0);
  await p.finish();
});

test('starts by the picker\'s choice', async () => {
  const cases = [
    {
      name: 'nothing chosen and no appointment of now: the picker is marked, nothing starts',
      pick: '', expectCalls: [], banner: 'sessionStudentNeed', attention: true,
    },
    {
      name: 'no student: a lesson without one, no consent asked',
      pick: '__none__', consent: { id: 'x' }, expectCalls: ['session_state', 'session_toggle {"studentId":null}'], asked: [],
    },
    {
      name: 'consent on file: starts at once',
      pick: 's1', consent: null, expectCalls: ['session_state', 'session_toggle {"studentId":"s1"}'], asked: [],
    },
    {
      name: 'consent missing and the dialog closed: nothing starts, nothing is said',
      pick: 's2', consent: null, expectCalls: [], asked: ['s2'], banner: null,
    },
    {
      name: 'consent missing and confirmed: starts',
      pick: 's2', consent: { id: 's2', consentActive: true }, expectCalls: ['session_state', 'session_toggle {"studentId":"s2"}'], asked: ['s2'],
    },
    {
      name: 'consent missing, no dialog module: starts',
      pick: 's2', noDialog: true, expectCalls: ['session_state', 'session_toggle {"studentId":"s2"}'],
    },
    {
      name: 'the appointment of now starts through the calendar',
      slots: [slot('a9', 's1', -3, 57)], pick: null,
      expectCalls: ['calendar_start {"appointmentId":"a9"}', 'session_state'], asked: [],
    },
  ];
  for (const c of cases) {
    const p = await openPanel({ slots: c.slots ?? [] });
    if (!c.noDialog) await withConsentDialog(p, c.consent ?? null);
    else await p.page.evaluate(() => { window.KAVRO_TUTOR_UI = undefined; });
    if (c.pick !== null) {
      await p.page.selectOption('#session-student', c.pick === '' ? [] : c.pick).catch(() => {});
    }
    if (c.expectCalls.at(-1) === 'session_state') await p.answer('session_state', [{ value: ACTIVE }]);
    await p.clearCalls();
    await p.page.click('#session-btn');
    await p.settle();
    assert.deepEqual(await lessonCalls(p), c.expectCalls, c.name);
    const s = await state(p);
    if ('banner' in c) assert.equal(s.banner, c.banner && (await tr(p, c.banner)), c.name);
    if (c.attention) assert.equal(s.attention, true, c.name);
    if (c.asked) assert.deepEqual(await p.page.evaluate(() => window.__consentAsked), c.asked, c.name);
    const started = c.expectCalls.length > 0;
    assert.equal(s.active, started, c.name);
    if (started) {
      // The pick is let go and the day is loaded again.
      const loads = (await p.calls('calendar_api')).filter((x) => x.args.path.startsWith('/api/v1/appointments'));
      assert.ok(loads.length >= 1, c.name);
    }
    if (c.attention) {
      await p.page.evaluate(() => document.activeElement.blur());
      await env.shot(p.page, 'panel-student-needed');
      await p.page.clock.runFor(5800);
      assert.notEqual((await state(p)).banner, null);
      await p.page.clock.runFor(300);
      assert.equal((await state(p)).banner, null, 'the hint goes after 6 s');
    }
    await p.finish();
  }
});

test('refusals of a start: known codes get their message for 15 s, other texts show as they came for 8 s', async () => {
  const installing = 'Kavro is installing an update and will restart in a moment.';
  const cases = [
    ['consent_required', 'calErr_consent_required', 15000],
    ['student_required', 'calErr_student_required', 15000],
    [' lesson_already_active ', 'calErr_lesson_already_active', 15000],
    ['email_not_verified', 'calErr_email_not_verified', 15000],
    [installing, null, 8000],
    ['<img src=x> broken', null, 8000],
  ];
  const p = await openPanel();
  for (const [error, key, ms] of cases) {
    await p.answer('session_toggle', { error });
    await p.page.selectOption('#session-student', '__none__');
    await p.page.click('#session-btn');
    await p.settle();
    const expected = key ? await tr(p, key) : error;
    if (key) assert.notEqual(expected, key, `${key} has a text`);
    assert.equal((await state(p)).banner, expected, error);
    assert.equal((await state(p)).active, false, error);
    assert.equal(await p.page.locator('#status-banner img').count(), 0);
    await p.page.clock.runFor(ms - 300);
    assert.equal((await state(p)).banner, expected, `${error} still shown`);
    await p.page.clock.runFor(400);
    assert.equal((await state(p)).banner, null, `${error} gone after ${ms}`);
  }
  await p.finish();
});

test('every native code of a start, a stop or an extension reads as a message in the interface language', async () => {
  const installing = 'Kavro устанавливает обновление и сейчас перезапустится.';
  const cases = [
    ['extend', 'offline', 'calErr_network'], ['extend', 'http_503', 'apiErr_server'], ['extend', 'http_401', 'apiErr_auth'],
    ['extend', 'no_server', 'limitErr_no_server'], ['extend', 'no_session', 'limitErr_no_session'],
    ['extend', 'some_new_code', 'limitErrExtend'], ['extend', 'Session task join error: panicked', 'limitErrExtend'],
    ['start', 'Session task join error: panicked', 'sessionErrStart'], ['start', 'Session lock poisoned', 'sessionErrStart'],
    ['start', 'busy', 'calErr_busy'], ['start', 'no_session', 'sessionErrStart'], ['start', 'http_502', 'apiErr_server'],
    ['start', 'Microphone input device not found', 'sessionErrAudio'], ['start', 'Timed out initializing audio devices', 'sessionErrAudio'],
    ['start', installing, null],
    ['stop', 'Session task join error: panicked', 'sessionErrStop'], ['stop', 'Session lock poisoned', 'sessionErrStop'],
  ];
  const p = await openPanel({ open: { answers: dayAnswers({ overrides: { get_settings: { value: { ...SIGNED_IN, language: 'ru' } } } }) } });
  for (const [action, error, key] of cases) {
    if (action === 'extend') {
      await p.emit('session:telemetry', { ...ACTIVE, elapsedSec: 3400 });
      await p.answer('session_extend', { error });
      await p.page.click('#limit-main-btn');
    } else if (action === 'stop') {
      await p.emit('session:telemetry', ACTIVE);
      await p.answer('session_state', { value: ACTIVE });
      await p.answer('session_toggle', { error });
      await p.page.click('#session-btn');
    } else {
      await p.emit('session:telemetry', IDLE);
      await p.answer('session_toggle', { error });
      await p.page.selectOption('#session-student', '__none__');
      await p.page.click('#session-btn');
    }
    await p.settle();
    const expected = key ? await tr(p, key) : error;
    assert.notEqual(expected, key, `${key} has a text`);
    assert.equal((await state(p)).banner, expected, `${action} ${error}`);
    await p.page.clock.runFor(16000);
  }
  await p.finish();
});

// How full each meter's bar shows, in percent of its track (from where the fill ends), and the
// speaking marks.
const meters = (p) => p.page.evaluate(() => {
  const shown = (id) => {
    const track = document.getElementById(id).parentElement.getBoundingClientRect();
    const fill = document.getElementById(id).getBoundingClientRect();
    return Math.round((100 * (Math.min(fill.right, track.right) - track.left)) / track.width) + '%';
  };
  return {
    tutor: shown('vu-tutor'),
    student: shown('vu-student'),
    tutorSpeaking: document.getElementById('meter-tutor').classList.contains('speaking'),
    studentSpeaking: document.getElementById('meter-student').classList.contains('speaking'),
  };
});

test('meters follow the levels: clamped, missing as zero, speaking marks', async () => {
  const p = await openPanel();
  const cases = [
    [{ tutorLevel: 1.4, studentLevel: -0.2, tutorSpeaking: true, studentSpeaking: false }, { tutor: '100%', student: '0%', tutorSpeaking: true, studentSpeaking: false }],
    [{ tutorLevel: 0.456, studentSpeaking: true }, { tutor: '46%', student: '0%', tutorSpeaking: false, studentSpeaking: true }],
    [{ tutorLevel: 0.3, studentLevel: 0.75 }, { tutor: '30%', student: '75%', tutorSpeaking: false, studentSpeaking: false }],
    [{ tutorLevel: 'loud', studentLevel: null }, { tutor: '0%', student: '0%', tutorSpeaking: false, studentSpeaking: false }],
    [null, { tutor: '0%', student: '0%', tutorSpeaking: false, studentSpeaking: false }],
  ];
  for (const [payload, expected] of cases) {
    await p.emit('audio:levels', payload);
    assert.deepEqual(await meters(p), expected, JSON.stringify(payload));
  }
  // Every 150 ms during a lesson: a reading touches the two fills and the two meters, each only
  // when it changed, and nothing else, and asks for no native work.
  await p.page.evaluate(() => document.fonts.ready);
  await p.settle();
  await p.settle();
  await p.clearCalls();
  const touched = await p.page.evaluate(() => {
    const seen = [];
    const observer = new MutationObserver((records) => records.forEach((r) => seen.push(`${r.target.id} ${r.attributeName}`)));
    observer.observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
    const emit = (payload) => {
      window.__fakeShell.emit('audio:levels', payload);
      observer.takeRecords().forEach((r) => seen.push(`${r.target.id} ${r.attributeName}`));
    };
    const rounds = [];
    for (const payload of [
      { tutorLevel: 0.9, studentLevel: 0.5, tutorSpeaking: false, studentSpeaking: true },
      { tutorLevel: 0.9, studentLevel: 0.5, tutorSpeaking: false, studentSpeaking: true },
      { tutorLevel: 0.2, studentLevel: 0.5, tutorSpeaking: true, studentSpeaking: true },
    ]) {
      seen.length = 0;
      emit(payload);
      rounds.push([...seen].sort());
    }
    observer.disconnect();
    return rounds;
  });
  assert.deepEqual(touched, [
    ['meter-student class', 'vu-student style', 'vu-tutor style'],
    [],
    ['meter-tutor class', 'vu-tutor style'],
  ]);
  assert.deepEqual(await meters(p), { tutor: '20%', student: '50%', tutorSpeaking: true, studentSpeaking: true });
  await p.settle();
  assert.deepEqual(await p.calls(), []);

  // A hidden page paints no levels; shown again, it paints the latest.
  await p.page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await p.emit('audio:levels', { tutorLevel: 0.2, studentLevel: 0.1, tutorSpeaking: true, studentSpeaking: false });
  await p.emit('audio:levels', { tutorLevel: 0.4, studentLevel: 0.6, tutorSpeaking: true, studentSpeaking: true });
  await p.settle();
  assert.deepEqual(await meters(p), { tutor: '20%', student: '50%', tutorSpeaking: true, studentSpeaking: true });
  await p.page.evaluate(() => {
    delete document.hidden;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  assert.deepEqual(await meters(p), { tutor: '40%', student: '60%', tutorSpeaking: true, studentSpeaking: true });
  await p.finish();
});

test('status events through a lesson leave the panel alone while nothing on it changes', async () => {
  const p = await openPanel();
  const status = (elapsedSec) => ({ active: true, sessionId: 'sess-1', elapsedSec, capMinutes: 60, chunksSent: elapsedSec / 10 });
  await p.emit('session:telemetry', status(10));
  await p.settle();
  const label = await p.page.textContent('#session-label');
  assert.equal(label, await tr(p, 'endLesson'));
  await p.page.evaluate(() => {
    window.__panelChanges = [];
    window.__panelObserver = new MutationObserver((records) => records.forEach((r) => window.__panelChanges.push(`${r.target.id || r.target.nodeName} ${r.type}`)));
    window.__panelObserver.observe(document.getElementById('telemetry-bar'), { subtree: true, attributes: true, childList: true, characterData: true });
  });
  for (const elapsed of [20, 30, 40]) await p.emit('session:telemetry', status(elapsed));
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => { window.__panelObserver.disconnect(); return window.__panelChanges; }), []);
  assert.equal(await p.page.textContent('#session-label'), label);
  await p.finish();
});

test('the feed shows warnings only; a second banner replaces the first and keeps its own time', async () => {
  const p = await openPanel();
  const banner = async () => (await state(p)).banner;
  await p.emit('session:feed', { kind: 'info', text: 'Chunk 3 uploaded', ts: 1 });
  await p.emit('session:feed', { kind: 'warn', text: '', ts: 2 });
  await p.emit('session:feed', { kind: 'warn', ts: 3 });
  assert.equal(await banner(), null);
  await p.emit('session:feed', { kind: 'warn', text: 'Upload failed <script>x</script>', ts: 4 });
  assert.equal(await banner(), 'Upload failed <script>x</script>');
  await p.page.clock.runFor(9800);
  assert.notEqual(await banner(), null);
  await p.page.clock.runFor(300);
  assert.equal(await banner(), null);

  await p.page.evaluate(() => window.KAVRO_HOST.showBanner('first'));
  await p.page.clock.runFor(5000);
  await p.page.evaluate(() => window.KAVRO_HOST.showBanner('second'));
  await p.page.clock.runFor(7800);
  assert.equal(await banner(), 'second');
  await p.page.clock.runFor(300);
  assert.equal(await banner(), null);
  await p.finish();
});

test('the time-cap notice: minutes left, dismissal per cap, extension, and one automatic stop', async () => {
  const p = await openPanel({ overrides: { session_state: { value: IDLE } } });
  const notice = () => p.page.evaluate(() => {
    const b = document.getElementById('limit-banner');
    return b.classList.contains('hidden') ? null : document.getElementById('limit-text').textContent;
  });
  const telemetry = (elapsedSec, capMinutes = 60, sessionId = 'sess-1') =>
    p.emit('session:telemetry', { active: true, sessionId, elapsedSec, capMinutes });
  const mins = async (n) => tr(p, 'limitEndingSoon', { mins: `${n} ${await tr(p, 'unitMin')}` });

  await telemetry(3299);
  assert.equal(await notice(), null, 'more than five minutes left');
  await telemetry(3300);
  assert.equal(await notice(), await mins(5));
  assert.match(await notice(), /5 min/);
  await telemetry(3541);
  assert.equal(await notice(), await mins(1));
  assert.equal(await p.page.textContent('#limit-main-btn'), await tr(p, 'limitAdd'));

  // "+5 minutes" raises the cap; the notice returns when 300 s or less are left of the new one.
  await p.answer('session_extend', { value: 65 });
  await p.page.click('#limit-main-btn');
  await p.settle();
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getTelemetry().capMinutes), 65);
  assert.equal(await notice(), null);
  await telemetry(3560, 65);
  assert.equal(await notice(), null);
  await telemetry(3600, 65);
  assert.equal(await notice(), await mins(5));

  // "Got it" hides it for the rest of this cap.
  await p.page.click('#limit-later-btn');
  assert.equal(await notice(), null);
  await telemetry(3700, 65);
  assert.equal(await notice(), null);

  // A new lesson brings it back; a failed extension says why and keeps the cap.
  await telemetry(3300, 60, 'sess-2');
  assert.equal(await notice(), await mins(5));
  await p.answer('session_extend', { error: 'offline' });
  await p.page.click('#limit-main-btn');
  await p.settle();
  assert.equal((await state(p)).banner, await tr(p, 'calErr_network'));
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getTelemetry().capMinutes), 60);
  // An extension the server answers without a cap leaves the cap as it was.
  await p.answer('session_extend', { value: 0 });
  await p.page.click('#limit-main-btn');
  await p.settle();
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getTelemetry().capMinutes), 60);

  // At the cap the page stops the lesson once, however many repaints follow meanwhile.
  await p.clearCalls();
  await p.answer('session_state', { hold: true });
  await p.answer('session_toggle', { value: IDLE });
  await telemetry(3900, 65);
  await telemetry(3901, 65);
  await telemetry(3902, 65);
  await p.settle();
  assert.deepEqual((await p.held()).map((h) => h.cmd), ['session_state']);
  await p.answer('session_state', { value: IDLE });
  await p.release('session_state', { value: { active: true, sessionId: 'sess-1', elapsedSec: 3902, capMinutes: 65 } });
  await p.settle();
  assert.deepEqual(await lessonCalls(p), ['session_state', 'session_toggle {}']);
  assert.equal((await state(p)).banner, await tr(p, 'limitEnded'));
  assert.equal(await notice(), null);
  await p.finish();
});

test('no notice and no automatic stop without a cap', async () => {
  const p = await openPanel();
  for (const capMinutes of [0, undefined, null, 'sixty', -5]) {
    await p.emit('session:telemetry', { active: true, sessionId: 'sess-1', elapsedSec: 99999, capMinutes });
    await p.settle();
    assert.equal(await p.page.evaluate(() => document.getElementById('limit-banner').classList.contains('hidden')), true);
  }
  assert.deepEqual(await lessonCalls(p), ['session_state']);
  await p.finish();
});

test('a stop pressed on a stale status starts nothing; neither does the automatic stop racing a press', async () => {
  // The lesson already ended elsewhere: the press reads the live status and only repaints.
  let p = await openPanel({ overrides: { session_state: [{ value: ACTIVE }, { value: IDLE }] } });
  assert.equal((await state(p)).active, true);
  await p.clearCalls();
  await p.page.click('#session-btn');
  await p.settle();
  assert.deepEqual(await lessonCalls(p), ['session_state']);
  assert.equal((await state(p)).active, false);
  await p.finish();

  // Another lesson is running by now: still no toggle, the panel shows that lesson.
  p = await openPanel({ overrides: { session_state: [{ value: ACTIVE }, { value: { ...ACTIVE, sessionId: 'sess-2' } }] } });
  await p.clearCalls();
  await p.page.click('#session-btn');
  await p.settle();
  assert.deepEqual(await lessonCalls(p), ['session_state']);
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getTelemetry().sessionId), 'sess-2');
  await p.finish();

  // A start while a lesson is already running (started from the corner card) does not stop it.
  p = await openPanel({ overrides: { session_state: [{ value: IDLE }, { value: ACTIVE }] } });
  await p.page.selectOption('#session-student', '__none__');
  await p.clearCalls();
  await p.page.click('#session-btn');
  await p.settle();
  assert.deepEqual(await lessonCalls(p), ['session_state']);
  assert.equal((await state(p)).active, true);
  await p.finish();

  for (const order of ['press first', 'cap first']) {
    p = await openPanel({ overrides: { session_state: { value: ACTIVE } } });
    await p.answer('session_state', { hold: true });
    await p.answer('session_toggle', { value: IDLE });
    await p.clearCalls();
    const atCap = { ...ACTIVE, elapsedSec: 3600 };
    if (order === 'press first') {
      await p.page.click('#session-btn');
      await p.emit('session:telemetry', atCap);
    } else {
      await p.emit('session:telemetry', atCap);
      await p.settle();
      await p.page.click('#session-btn');
    }
    await p.settle();
    assert.deepEqual((await p.held()).map((h) => h.cmd), ['session_state'], order);
    await p.answer('session_state', { value: IDLE });
    await p.release('session_state', { value: atCap });
    await p.settle();
    await p.settle();
    const toggles = (await p.calls('session_toggle')).map((c) => c.args);
    assert.deepEqual(toggles, [{}], `${order}: one stop, never a start`);
    assert.equal((await state(p)).active, false, order);
    await p.finish();
  }
});
