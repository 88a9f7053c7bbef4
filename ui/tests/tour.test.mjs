// The guided tour and the test student with the fake shell: the steps with and without the test
// student, the card beside its lit target, the corner copy, the help button that never leads to the
// sign-in card, Escape, a resize, and the test student on the dashboard and in the notes panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextFrame, useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T12:00:00Z').getTime();
const DONE_KEY = `kavro-demo-done:${SIGNED_IN.accountTutorId}`;
const SIGNED_OUT = { ...SIGNED_IN, serverUrl: '', authToken: '', accountEmail: '', accountTutorId: '', accountName: '' };
const LESSON = { id: 'L1', studentId: 's1', studentName: 'Boris', lessonContext: 'Ratios', startedAt: '2026-03-09T10:00:00Z', endedAt: '2026-03-09T11:00:00Z', postprocessStatus: 'done' };

function answers({ settings = SIGNED_IN, lessons = [] } = {}) {
  return bootAnswers({
    get_settings: { value: settings },
    calendar_api: {
      route: {
        '/api/v1/appointments': { value: { status: 200, body: [] } },
        '/api/v1/students': { value: { status: 200, body: [] } },
        '/api/v1/lessons': { value: { status: 200, body: lessons } },
      },
    },
  });
}

async function openPage(options = {}) {
  const p = await env.open({ clock: NOW, answers: answers(options), ...options.open });
  await p.settle();
  return p;
}

const shown = (p, id) => p.page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const box = (p, selector) => p.page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, selector);
// What the tour card and its cut-out show now (after the card's placement frame).
async function card(p) {
  await p.settle();
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const visible = (id) => !$(id).classList.contains('hidden');
    return {
      count: $('tour-count').textContent,
      title: $('tour-title').textContent,
      body: $('tour-body').textContent,
      note: document.querySelector('#tour-body .tour-note')?.textContent ?? null,
      back: visible('tour-back'),
      skip: visible('tour-skip'),
      next: $('tour-next').textContent,
      corner: visible('tour-corner'),
      side: $('tour-card').getAttribute('data-side'),
    };
  });
}
// The cut-out surrounds the target, and the card stays inside the window.
async function assertLit(p, selector, label) {
  const hole = await box(p, '#tour-hole');
  const target = await box(p, selector);
  assert.ok(hole.left <= target.left && hole.top <= target.top && hole.right >= target.right && hole.bottom >= target.bottom,
    `${label}: the cut-out ${JSON.stringify(hole)} surrounds ${selector} ${JSON.stringify(target)}`);
  const c = await box(p, '#tour-card');
  const view = p.page.viewportSize();
  // (a pixel of slack: the card's height is fractional, its placement uses the rounded one)
  assert.ok(c.left >= 12 && c.top >= 12 && c.right <= view.width - 11 && c.bottom <= view.height - 11, `${label}: card inside the window ${JSON.stringify(c)}`);
}

test('from help with the test student: six steps, each lit; Next on its step picks it; the end never opens the sign-in card', async () => {
  const p = await openPage({ settings: { ...SIGNED_OUT, onboarded: true } });
  assert.equal(await shown(p, 'auth-scrim'), true, 'signed out: the sign-in card at start');
  await p.page.click('#auth-later');
  await p.settle();
  assert.equal(await shown(p, 'auth-scrim'), false);
  await p.page.click('#help-btn');
  assert.equal(await shown(p, 'tour'), true);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'tour-next');
  assert.equal(await p.page.evaluate(() => document.body.classList.contains('touring')), true);

  const steps = [
    ['top', 'tourTopTitle', '.tb-leading'],
    ['calendar', 'tourCalTitle', '.dash-left'],
    ['demo', 'tourDemoTitle', '#dash-demo-card'],
    ['notes', 'tourNotesTitle', '.dash-right'],
    ['cornerStart', 'tourCornerStartTitle', '#tour-corner'],
    ['cornerEnd', 'tourCornerEndTitle', '#tour-corner'],
  ];
  for (let i = 0; i < steps.length; i++) {
    const [name, title, target] = steps[i];
    const c = await card(p);
    const last = i === steps.length - 1;
    assert.equal(c.count, await tr(p, 'tourStepOf', { n: i + 1, total: 6 }), name);
    assert.equal(c.title, await tr(p, title), name);
    assert.deepEqual([c.back, c.skip, c.next], [i > 0, !last, await tr(p, last ? 'tourDone' : 'obNext')], name);
    assert.equal(c.corner, name.startsWith('corner'), name);
    if (name !== 'top') await assertLit(p, target, name);
    if (name === 'top') {
      // The four toolbar buttons, not the bar; each glyph in a list item of its own.
      for (const id of ['#lang-btn', '#help-btn', '#support-btn', '#settings-btn']) await assertLit(p, id, id);
      const glyphs = await p.page.$$eval('#tour-body li.has-glyph .tour-glyph', (l) => l.map((g) => [g.dataset.glyph, g.textContent, !!g.querySelector('svg'), g.getAttribute('aria-label')]));
      assert.deepEqual(glyphs.map((g) => g.slice(0, 3)), [['lang', 'EN', false], ['help', '', true], ['support', '', true], ['settings', '', true]]);
      assert.ok(glyphs.slice(1).every((g) => typeof g[3] === 'string' && g[3] !== ''), 'the icon glyphs are named');
      assert.equal(await p.page.$$eval('#tour-body *', (l) => l.filter((n) => !['UL', 'LI', 'SPAN', 'svg'].includes(n.tagName) && !n.closest('svg')).length), 0);
    }
    if (name === 'notes') {
      assert.equal(c.body, await tr(p, 'tourNotesDemoBody'));
      assert.equal(c.note, null);
    }
    if (name === 'cornerStart' || name === 'cornerEnd') {
      const corner = await p.page.evaluate(() => ({
        lines: [...document.querySelectorAll('#tour-corner-lines > div')].map((n) => n.textContent),
        buttons: [...document.querySelectorAll('#tour-corner-buttons > *')].map((n) => [n.tagName, n.className, n.textContent]),
      }));
      const student = await tr(p, 'demoStudentName');
      assert.deepEqual(corner, name === 'cornerStart'
        ? { lines: [await tr(p, 'cornerSoon', { name: student, min: 2 })], buttons: [['SPAN', 'tour-corner-btn primary', await tr(p, 'cornerStartBtn')]] }
        : { lines: [await tr(p, 'cornerRunning', { name: student, clock: '52:14' })], buttons: [['SPAN', 'tour-corner-btn primary', await tr(p, 'cornerFinish')]] });
    }
    const picked = await p.page.evaluate(() => window.KAVRO_HOST.getSelectedSlotId());
    if (name === 'demo') assert.equal(picked, null, 'not yet picked on its own step');
    await p.page.click('#tour-next');
    if (name === 'demo') assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getSelectedSlotId()), '__demo__', 'Next picks it');
  }
  await p.settle();
  assert.equal(await shown(p, 'tour'), false);
  assert.equal(await shown(p, 'tour-corner'), false);
  assert.equal(await shown(p, 'auth-scrim'), false, 'the tour from help never leads to the sign-in card');
  assert.equal(await p.page.evaluate(() => document.body.classList.contains('touring')), false);
  await p.finish();
});

test('without the test student: five steps; the notes step says no lesson exists yet; Back and Skip', async () => {
  const p = await openPage({ open: { storage: { [DONE_KEY]: '1' } } });
  await p.page.click('#help-btn');
  assert.equal((await card(p)).count, await tr(p, 'tourStepOf', { n: 1, total: 5 }));
  await p.page.click('#tour-next');
  await p.page.click('#tour-next');
  let c = await card(p);
  assert.equal(c.title, await tr(p, 'tourNotesTitle'));
  assert.equal(c.body, (await tr(p, 'tourNotesBody')) + (await tr(p, 'tourNotesEmpty')));
  assert.equal(c.note, await tr(p, 'tourNotesEmpty'));
  await assertLit(p, '.dash-right', 'notes');
  await env.shot(p.page, 'tour-notes-empty');
  await p.page.click('#tour-back');
  c = await card(p);
  assert.equal(c.title, await tr(p, 'tourCalTitle'));
  // A change of language repaints the open step.
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('es'));
  await p.settle();
  assert.equal((await card(p)).title, await tr(p, 'tourCalTitle'));
  assert.equal(await p.page.evaluate(() => document.getElementById('tour-title').textContent), 'Tu agenda de hoy');
  // Tab goes round the card's buttons only (from Back, pressed last).
  const focused = [];
  for (let i = 0; i < 4; i++) {
    await p.page.keyboard.press('Tab');
    focused.push(await p.page.evaluate(() => document.activeElement.id));
  }
  await p.page.keyboard.press('Shift+Tab');
  focused.push(await p.page.evaluate(() => document.activeElement.id));
  assert.deepEqual(focused, ['tour-next', 'tour-skip', 'tour-back', 'tour-next', 'tour-back']);
  // Reduced motion: the card and the cut-out jump; otherwise they glide.
  const durations = () => p.page.evaluate(() => ['tour-card', 'tour-hole'].map((id) => getComputedStyle(document.getElementById(id)).transitionDuration));
  assert.deepEqual(await durations(), ['0s', '0s']);
  await p.page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.ok((await durations()).every((d) => d.startsWith('0.36s')), String(await durations()));
  await p.page.click('#tour-skip');
  assert.equal(await shown(p, 'tour'), false);
  await p.finish();
});

test('the tour that follows onboarding ends in the sign-in card only while nobody is signed in', async () => {
  for (const [label, settings, auth] of [['signed out', SIGNED_OUT, true], ['signed in', SIGNED_IN, false]]) {
    const p = await openPage({ settings: { ...settings, onboarded: true } });
    await p.page.evaluate(() => document.getElementById('auth-scrim').classList.add('hidden'));
    await p.page.evaluate(() => window.KAVRO_HOST.openTour({ thenAuth: true }));
    await p.page.keyboard.press('Escape');
    assert.equal(await shown(p, 'tour'), false, label);
    assert.equal(await shown(p, 'auth-scrim'), auth, label);
    // A second tour, from the host without options, leaves the sign-in card alone.
    await p.page.evaluate(() => document.getElementById('auth-scrim').classList.add('hidden'));
    await p.page.evaluate(() => window.KAVRO_HOST.openTour());
    await p.page.keyboard.press('Escape');
    assert.equal(await shown(p, 'auth-scrim'), false, label);
    await p.finish();
  }
});

test('opening closes the open panel and the language menu; a resize places the card again', async () => {
  const p = await openPage();
  await p.page.click('#settings-btn');
  await p.settle();
  assert.equal(await shown(p, 'settings-scrim'), true);
  await p.page.evaluate(() => window.KAVRO_HOST.openTour());
  await p.settle();
  assert.equal(await shown(p, 'settings-scrim'), false);
  assert.equal(await shown(p, 'tour'), true);
  // The notes step lights the right column, whose corner moves with the window.
  await p.page.click('#tour-next');
  await p.page.click('#tour-next');
  await p.page.click('#tour-next');
  assert.equal((await card(p)).title, await tr(p, 'tourNotesTitle'));
  const wide = await box(p, '#tour-card');
  await p.page.setViewportSize({ width: 760, height: 520 });
  // The resize event reaches the page on its own time; the placement follows on the next frame.
  let moved = false;
  for (let i = 0; i < 30 && !moved; i++) {
    await card(p);
    moved = JSON.stringify(await box(p, '#tour-card')) !== JSON.stringify(wide);
  }
  assert.ok(moved, 'the card moved with the window');
  await assertLit(p, '.dash-right', 'after a resize');
  await p.finish();
});

test('the test student: on the dashboard and in the notes until a real lesson; its report is read-only', async () => {
  // No lessons: the card and its pane; the notes panel lists its lesson and shows its report.
  let p = await openPage();
  assert.equal(await p.page.locator('#dash-demo-card').count(), 1);
  await p.page.click('#dash-demo-card');
  await p.settle();
  assert.equal(await p.page.textContent('#dash-context-pane .dash-student-name'), await tr(p, 'demoStudentName'));
  assert.equal(await p.page.locator('#dash-context-pane .dash-slot-actions').count(), 0);
  await p.page.click('#reports-btn');
  await p.settle();
  assert.deepEqual(await p.page.$$eval('#rep-list .rep-row-title', (l) => l.map((n) => n.textContent.includes('Anna') || n.textContent.includes('Аня'))), [true]);
  await p.page.click('#rep-list .rep-row');
  await p.settle();
  assert.equal(await p.page.textContent('#rep-detail .dash-demo-note'), await tr(p, 'demoNote'));
  assert.equal(await p.page.locator('#rep-detail .rep-conspect-edit').count(), 0, 'its notes cannot be edited');
  const titles = await p.page.$$eval('#rep-detail .rep-section > h3', (l) => l.map((n) => n.textContent));
  for (const key of ['repProtocol', 'repHomework']) assert.ok(titles.includes(await tr(p, key)), `${key} in ${titles}`);
  assert.equal((await p.calls('calendar_api')).filter((c) => c.args.path.includes('__demo__')).length, 0, 'no server request for it');
  assert.equal(await p.page.evaluate((k) => localStorage.getItem(k), DONE_KEY), null);
  await p.finish();

  // A real lesson on the server: done for this account, for good.
  p = await openPage({ lessons: [LESSON] });
  assert.equal(await p.page.evaluate((k) => localStorage.getItem(k), DONE_KEY), '1');
  assert.equal(await p.page.locator('#dash-demo-card').count(), 0);
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.selectDemo()), false);
  await p.finish();

  // The end of a lesson ends it too.
  p = await openPage();
  await p.emit('session:telemetry', { active: true, sessionId: 'S1', elapsedSec: 5, capMinutes: 0, audioWarnings: [] });
  await p.settle();
  assert.equal(await p.page.evaluate((k) => localStorage.getItem(k), DONE_KEY), null);
  await p.emit('session:telemetry', { active: false, sessionId: null, elapsedSec: 0, capMinutes: 0, audioWarnings: [] });
  await p.settle();
  assert.equal(await p.page.evaluate((k) => localStorage.getItem(k), DONE_KEY), '1');
  assert.equal(await p.page.locator('#dash-demo-card').count(), 0);
  await p.finish();

  // The notes panel that finds a lesson ends it as well.
  p = await env.open({ clock: NOW, answers: bootAnswers({ calendar_api: { route: {
    '/api/v1/appointments': { value: { status: 200, body: [] } },
    '/api/v1/students': { value: { status: 200, body: [] } },
    '/api/v1/lessons?limit=1': { value: { status: 200, body: [] } },
    '/api/v1/lessons?limit=40': { value: { status: 200, body: [LESSON] } },
  } } }) });
  await p.settle();
  assert.equal(await p.page.evaluate((k) => localStorage.getItem(k), DONE_KEY), null);
  await p.page.click('#reports-btn');
  await p.settle();
  assert.equal(await p.page.evaluate((k) => localStorage.getItem(k), DONE_KEY), '1');
  assert.equal(await p.page.locator('#rep-list .rep-row').count(), 1);
  await p.finish();

  // Storage that throws: the page works and the test student shows.
  p = await openPage({ open: { storageThrows: true } });
  assert.equal(await p.page.locator('#dash-demo-card').count(), 1);
  await p.finish();
});

test('a tour step passes axe; screenshots of the steps in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openPage({ open: { colorScheme: theme, storage: { 'kavro-theme': theme } } });
    await p.page.click('#help-btn');
    for (let i = 0; i < 6; i++) {
      await card(p);
      await env.shot(p.page, `tour-${i + 1}-${theme}`);
      if (i < 5) await p.page.click('#tour-next');
    }
    // The last step, with the corner copy; then the first, with the glyph list.
    await p.page.clock.resume();
    assert.deepEqual(await env.axe(p.page), [], `${theme}: last step`);
    for (let i = 0; i < 5; i++) await p.page.click('#tour-back');
    // The card is placed on the next frame.
    await nextFrame(p.page);
    assert.deepEqual(await env.axe(p.page), [], `${theme}: first step`);
    await p.finish();
  }
  // The glyph list in the other languages.
  for (const language of ['ru', 'es', 'pt-BR']) {
    const p = await openPage({ settings: { ...SIGNED_IN, language } });
    await p.page.click('#help-btn');
    await card(p);
    assert.equal(await p.page.locator('#tour-body li.has-glyph').count(), 4, language);
    await env.shot(p.page, `tour-1-${language}`);
    await p.finish();
  }
});

test('signed out, a way to sign in stays in sight whatever the dashboard shows: after "Later" with the sample selected', async () => {
  const p = await openPage({ settings: { ...SIGNED_OUT, onboarded: true } });
  assert.equal(await shown(p, 'auth-scrim'), true, 'a signed-out start opens the sign-in card');
  // Under the card the toolbar's sign-in rests with the other controls.
  assert.equal(await p.page.evaluate(() => !!document.getElementById('signin-btn').closest('[inert]')), true);
  await p.page.click('#auth-later');
  await p.settle();
  // The tour's notes step selects the sample lesson, which replaces the dashboard's invitation.
  await p.page.click('#help-btn');
  for (let i = 0; i < 6 && await shown(p, 'tour'); i++) await p.page.click('#tour-next');
  await p.settle();
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.getSelectedSlotId()), '__demo__');
  assert.equal(await p.page.$('#dash-context-pane .dash-warm-cta'), null, 'the pane shows the sample, not the invitation');
  assert.equal(await shown(p, 'signin-btn'), true);
  assert.equal(await p.page.textContent('#signin-btn'), await tr(p, 'btnSignIn'));
  await p.page.click('#signin-btn');
  await p.settle();
  assert.equal(await shown(p, 'auth-scrim'), true);
  // Signed in, it goes.
  await p.answer('get_settings', { value: SIGNED_IN });
  await p.page.evaluate(() => window.KAVRO_HOST.refreshAfterAccountChange());
  await p.settle();
  assert.equal(await shown(p, 'signin-btn'), false);
  await p.finish();

  const q = await openPage();
  assert.equal(await shown(q, 'signin-btn'), false, 'signed in: no sign-in button');
  await q.finish();
});
