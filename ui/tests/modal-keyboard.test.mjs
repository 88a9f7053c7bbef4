// Every gate, dialog and panel holds the keyboard while it is on top: the focus moves into it, Tab
// and Shift+Tab go round inside it, nothing behind it takes the focus or a key, Escape acts on it
// wherever the focus is, and the focus goes back where it was when it closes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, SIGNED_IN, IDLE } from './support/browser.mjs';
import { row, calRoutes } from './support/calendar.mjs';

const require = createRequire(import.meta.url);
const BETA = require('../beta-state.js');

const env = useBrowser();
const NOW = Date.parse('2026-03-10T09:00:00Z');
const ok = (body) => ({ value: { status: 200, body } });
const SIGNED_OUT = { ...SIGNED_IN, serverUrl: '', authToken: '', accountTutorId: '' };
const FRESH = { ...SIGNED_OUT, accountEmail: '', onboarded: false, languageConfirmed: false };

const signedInRoutes = (more = {}) => calRoutes({
  rows: [row('a1', 's2', 10, '11:00', '12:00')],
  students: [{ id: 's1', name: 'Anna', consentActive: true }, { id: 's2', name: 'Boris', consentActive: false }],
  more: { '/api/v1/reports': ok([]), '/api/v1/lessons': ok([]), ...more },
});

// Each case: how the layer comes up, which element it is, what Escape does with it, and (when the
// tutor opened it) the control that gets the focus back.
const CASES = [
  {
    name: 'sign-in card at a signed-out start', layer: 'auth-scrim', escape: 'closes',
    answers: bootAnswers({ get_settings: { value: SIGNED_OUT } }),
  },
  {
    name: 'onboarding at a first start', layer: 'onboard-scrim', escape: 'stays',
    answers: bootAnswers({ get_settings: { value: FRESH }, get_permissions_status: { value: { mic: 'granted', screen: 'granted' } } }),
  },
  {
    name: 'first-run language screen', layer: 'lang-scrim', escape: 'stays',
    answers: bootAnswers({ get_settings: { value: { ...SIGNED_IN, languageConfirmed: false } }, calendar_api: signedInRoutes() }),
  },
  {
    name: 'interrupted lessons dialog', layer: 'interrupted-scrim', escape: 'closes', wait: 4200,
    answers: bootAnswers({
      interrupted_recordings: { value: { ready: ['m1'], uploading: [] } },
      calendar_api: signedInRoutes({ '/api/v1/sessions/interrupted': ok({ lessons: [
        { lessonId: 'm1', studentName: 'Boris', lessonContext: 'Algebra', startedAt: '2026-03-09T15:30:00Z', recordedSec: 900 }] }) }),
    }),
  },
  {
    name: 'beta survey', layer: 'beta-scrim', escape: 'closes', wait: 8200,
    answers: bootAnswers({
      interrupted_recordings: { value: { ready: [], uploading: [] } },
      calendar_api: signedInRoutes({
        '/api/v1/beta/': ok({}),
        '/api/v1/beta/me': ok({ participant: true, pendingSurvey: 1, recordedMinutes: 10, requiredMinutes: 600,
          surveys: [{ no: 1, completedAt: null, available: true, url: `${BETA.FORMS_PREFIX}week-1` }] }),
        '/api/v1/sessions/interrupted': ok({ lessons: [] }),
      }),
    }),
  },
  { name: 'settings from the toolbar', layer: 'settings-scrim', escape: 'closes', opener: '#settings-btn' },
  { name: 'support form from the toolbar', layer: 'support-scrim', escape: 'closes', opener: '#support-btn' },
  { name: 'guided tour from the help button', layer: 'tour', escape: 'closes', opener: '#help-btn' },
  { name: 'calendar panel', layer: 'calendar-scrim', escape: 'closes', opener: '#calendar-btn' },
  { name: 'notes panel', layer: 'reports-scrim', escape: 'closes', opener: '#reports-btn' },
];

const state = (p, layer) => p.page.evaluate((id) => {
  const el = document.getElementById(id);
  const scope = id === 'tour' ? document.getElementById('tour-card') : el.querySelector(':scope > .modal-card');
  const a = document.activeElement;
  return {
    open: !el.classList.contains('hidden'),
    inside: !!a && a !== document.body && scope.contains(a),
    active: a ? `${a.tagName.toLowerCase()}#${a.id}.${a.className}` : null,
  };
}, layer);

// Tab twenty times and Shift+Tab five: the focus never leaves the layer's card.
async function tabRound(p, layer, name) {
  const seen = new Set();
  for (const [key, times] of [['Tab', 20], ['Shift+Tab', 5]]) {
    for (let i = 0; i < times; i++) {
      await p.page.keyboard.press(key);
      const s = await state(p, layer);
      assert.ok(s.inside, `${name}: ${key} #${i + 1} left the dialog for ${s.active}`);
      seen.add(s.active);
    }
  }
  return seen;
}

// Nothing behind the layer takes the focus, and Enter with the focus nowhere does nothing.
async function behindIsDead(p, layer, name) {
  const reached = await p.page.evaluate((id) => {
    const top = document.getElementById(id);
    const behind = ['session-btn', 'dash-add-slot-btn', 'calendar-btn'];
    // Under a gate, the tour or a dialog the toolbar's controls rest too; over a panel they stay.
    if (!top.classList.contains('panel-scrim')) behind.push('settings-btn', 'help-btn', 'lang-btn');
    return behind.filter((b) => {
      const el = document.getElementById(b);
      el.focus();
      return document.activeElement === el;
    });
  }, layer);
  assert.deepEqual(reached, [], `${name}: controls behind took the focus`);
  const before = (await p.calls()).length;
  await p.page.evaluate(() => document.activeElement && document.activeElement.blur());
  await p.page.keyboard.press('Enter');
  // The settings key switches between the main panels, and waits while anything else is on top.
  if (!(await p.page.evaluate((id) => document.getElementById(id).classList.contains('panel-scrim'), layer))) {
    await p.page.keyboard.press('Control+Comma');
  }
  await p.settle();
  const after = (await p.calls()).slice(before).map((c) => c.cmd).filter((c) => c !== 'update_hit_rects');
  assert.deepEqual(after.filter((c) => c === 'session_toggle'), [], `${name}: Enter reached the lesson button`);
  const open = await p.page.evaluate(() => [...document.querySelectorAll('.modal-scrim:not(.hidden), #tour:not(.hidden)')].map((e) => e.id));
  return open;
}

for (const c of CASES) {
  test(`keyboard walk: ${c.name}`, async () => {
    const p = await env.open({ clock: NOW, answers: c.answers ?? bootAnswers({ calendar_api: signedInRoutes() }) });
    await p.settle();
    if (c.wait) {
      await p.page.clock.runFor(c.wait);
      await p.settle();
    }
    if (c.opener) {
      // Opened from the keyboard: the control has the focus and Enter presses it.
      await p.page.focus(c.opener);
      await p.page.keyboard.press('Enter');
      await p.settle();
    }
    let s = await state(p, c.layer);
    assert.ok(s.open, `${c.name}: not open`);
    assert.ok(s.inside, `${c.name}: the focus stayed at ${s.active}`);

    const seen = await tabRound(p, c.layer, c.name);
    assert.ok(seen.size >= 2 || c.layer === 'lang-scrim', `${c.name}: Tab went round ${[...seen]}`);
    const open = await behindIsDead(p, c.layer, c.name);
    assert.deepEqual(open, [c.layer], `${c.name}: another layer opened`);

    // Escape with the focus nowhere in particular (a click on the card's text leaves it on the body).
    await p.page.keyboard.press('Escape');
    await p.settle();
    s = await state(p, c.layer);
    assert.equal(s.open, c.escape === 'stays', `${c.name}: Escape`);
    if (c.opener) {
      assert.equal(await p.page.evaluate((sel) => document.activeElement === document.querySelector(sel), c.opener), true,
        `${c.name}: the focus went to ${(await state(p, c.layer)).active}, not back to ${c.opener}`);
      // Everything is live again.
      assert.equal(await p.page.evaluate(() => document.querySelectorAll('[inert]').length), 0);
    }
    await p.finish();
  });
}

test('a dialog over a panel: the panel behind is inert, Escape closes only the dialog, the focus goes back into the panel', async () => {
  const p = await env.open({ clock: NOW, answers: bootAnswers({ calendar_api: signedInRoutes() }) });
  await p.settle();
  await p.page.click('#calendar-btn');
  await p.settle();
  await p.page.focus('#cal-today');
  await p.page.evaluate(() => { window.KAVRO_TUTOR_UI.openConsent({ id: 's2', name: 'Boris', consentActive: false }); });
  await p.settle();
  assert.ok((await state(p, 'consent-scrim')).inside);
  await tabRound(p, 'consent-scrim', 'consent');
  assert.equal(await p.page.evaluate(() => document.getElementById('calendar-scrim').inert), true);
  await p.page.evaluate(() => document.activeElement.blur());
  await p.page.keyboard.press('Escape');
  await p.settle();
  assert.equal((await state(p, 'consent-scrim')).open, false);
  assert.equal((await state(p, 'calendar-scrim')).open, true);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'cal-today');
  // The panel holds the keyboard again.
  await tabRound(p, 'calendar-scrim', 'calendar after consent');
  await p.finish();
});

test('Escape closes the support form after a click on its subtitle', async () => {
  const p = await env.open({ clock: NOW });
  await p.settle();
  await p.page.click('#support-btn');
  await p.settle();
  await p.page.click('#support-subtitle');
  await p.page.keyboard.press('Escape');
  await p.settle();
  assert.equal((await state(p, 'support-scrim')).open, false);
  await p.finish();
});

test('the gates that follow each other hand the focus on: onboarding, the tour, then sign-in', async () => {
  const p = await env.open({ clock: NOW, answers: bootAnswers({ get_settings: { value: FRESH }, update_settings: { value: FRESH },
    get_permissions_status: { value: { mic: 'granted', screen: 'granted' } }, session_state: { value: IDLE } }) });
  await p.settle();
  assert.ok((await state(p, 'onboard-scrim')).inside);
  await p.page.keyboard.press('Enter');  // the language step's Continue has the focus
  await p.settle();
  await p.page.click('#ob-skip-btn');
  await p.settle();
  assert.ok((await state(p, 'tour')).inside, 'the tour has the focus');
  await tabRound(p, 'tour', 'tour after onboarding');
  await p.page.keyboard.press('Escape');
  await p.settle();
  const s = await state(p, 'auth-scrim');
  assert.ok(s.open && s.inside, `sign-in follows with the focus: ${s.active}`);
  await tabRound(p, 'auth-scrim', 'sign-in after the tour');
  await p.finish();
});
