// The recording-consent dialog: opened before a start from the calendar for a student without
// consent, the tick locked until the template loaded, copying (and the manual fallback), confirming,
// refusals, Escape, and one answer per opening.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';
import { row, ok, calRoutes, openCalendar, relayed } from './support/calendar.mjs';

const env = useBrowser();
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const TEMPLATE = { version: 'v7', checkboxText: 'Parent <i>agreed</i> in writing', message: 'Dear parent,\n<script>x()</script> we record lessons.' };
const dialog = (p) => p.page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    open: !$('consent-scrim').classList.contains('hidden'),
    calendarOpen: !$('calendar-scrim').classList.contains('hidden'),
    tickDisabled: $('consent-checkbox').disabled,
    confirmDisabled: $('consent-confirm-btn').disabled,
    label: $('consent-checkbox-text').textContent,
    message: $('consent-message').textContent,
    status: $('consent-status').textContent,
    copyStatus: $('consent-copy-status').textContent,
    previewOpen: document.querySelector('#consent-card .consent-preview').open,
    injected: document.querySelectorAll('#consent-card i, #consent-card script').length,
  };
});

// Boris (s2) has no consent; his lesson starts from the day list.
async function startBoris(options = {}) {
  const rows = [row('a2', 's2', 10, '14:00', '15:00')];
  const p = await openCalendar(env, { rows, storage: { 'kavro-cal-view': 'day' }, ...options });
  await p.answer('calendar_api', calRoutes({ rows, more: { '/api/v1/students/s2/consent-template': options.template ?? { hold: true }, '/api/v1/students/s2/consent': options.consent ?? ok({ id: 's2', name: 'Boris', consentActive: true }) } }));
  if (options.clipboard !== undefined) {
    await p.page.evaluate((mode) => {
      const clip = mode === 'none' ? undefined : { writeText: (t) => (mode === 'ok' ? (window.__copied = t, Promise.resolve()) : Promise.reject(new Error('denied'))) };
      Object.defineProperty(navigator, 'clipboard', { value: clip, configurable: true });
    }, options.clipboard);
  }
  await p.clearCalls();
  await p.page.click('.cal-act[title="Start lesson"]');
  await p.settle();
  return p;
}

test('the tick stays off until the template loaded; copying sends templateCopied; the start follows', async () => {
  const p = await startBoris({ clipboard: 'ok' });
  let d = await dialog(p);
  assert.equal(d.open, true);
  assert.equal(await p.page.textContent('#consent-title'), await tr(p, 'consentTitle', { name: 'Boris' }));
  assert.deepEqual([d.tickDisabled, d.confirmDisabled], [true, true]);
  await p.release('calendar_api', ok(TEMPLATE));
  await p.settle();
  d = await dialog(p);
  assert.deepEqual([d.tickDisabled, d.confirmDisabled, d.label, d.message, d.injected], [false, true, TEMPLATE.checkboxText, TEMPLATE.message, 0]);
  await p.page.click('#consent-copy-btn');
  await p.settle();
  assert.equal(await p.page.evaluate(() => window.__copied), TEMPLATE.message);
  assert.equal((await dialog(p)).copyStatus, await tr(p, 'consentCopied'));
  await p.page.check('#consent-checkbox');
  assert.equal((await dialog(p)).confirmDisabled, false);
  await p.page.click('#consent-confirm-btn');
  await p.settle();
  assert.deepEqual((await relayed(p, 'POST')).map((a) => [a.path, a.body]), [['/api/v1/students/s2/consent', { version: 'v7', templateCopied: true }]]);
  assert.equal((await dialog(p)).open, false);
  assert.deepEqual((await p.calls('calendar_start')).map((c) => c.args), [{ appointmentId: 'a2' }]);
  await p.finish();
});

test('confirming without copying sends false; the clipboard refusing opens the preview for a manual copy', async () => {
  for (const clipboard of ['none', 'fail']) {
    const p = await startBoris({ clipboard, template: ok(TEMPLATE) });
    await p.page.click('#consent-copy-btn');
    await p.settle();
    const d = await dialog(p);
    assert.equal(d.previewOpen, true, clipboard);
    assert.equal(d.copyStatus, await tr(p, 'consentCopyManual'));
    assert.equal(await p.page.evaluate(() => String(window.getSelection())), TEMPLATE.message);
    await p.page.check('#consent-checkbox');
    await p.page.click('#consent-confirm-btn');
    await p.settle();
    assert.deepEqual((await relayed(p, 'POST')).map((a) => a.body), [{ version: 'v7', templateCopied: false }]);
    await p.finish();
  }
});

test('refusals keep the dialog open with their text; a failed template keeps confirm off; no start', async () => {
  const cases = [
    [{ template: ok(TEMPLATE), consent: { value: { status: 409, body: { detail: 'consent_version_outdated' } } } }, 'consentOutdated'],
    [{ template: ok(TEMPLATE), consent: { value: { status: 500, body: null } } }, 'consentFailed'],
  ];
  for (const [options, key] of cases) {
    const p = await startBoris(options);
    await p.page.check('#consent-checkbox');
    await p.page.click('#consent-confirm-btn');
    await p.settle();
    const d = await dialog(p);
    assert.deepEqual([d.open, d.status, d.confirmDisabled], [true, await tr(p, key), false], key);
    assert.deepEqual(await p.calls('calendar_start'), []);
    await p.finish();
  }
  const p = await startBoris({ template: { value: { status: 500, body: null } } });
  const d = await dialog(p);
  assert.deepEqual([d.status, d.tickDisabled, d.confirmDisabled], [await tr(p, 'consentLoadFailed'), true, true]);
  await p.finish();
});

test('Escape closes only the dialog, with no answer and no start; a second Escape closes the panel', async () => {
  const p = await startBoris({ template: ok(TEMPLATE) });
  await p.page.keyboard.press('Escape');
  await p.settle();
  let d = await dialog(p);
  assert.deepEqual([d.open, d.calendarOpen], [false, true]);
  assert.deepEqual(await p.calls('calendar_start'), []);
  await p.page.keyboard.press('Escape');
  d = await dialog(p);
  assert.equal(d.calendarOpen, false);
  await p.finish();
});

test('each opening answers exactly once', async () => {
  const p = await openCalendar(env, { open: false });
  await p.answer('calendar_api', calRoutes({ more: { '/api/v1/students/': ok(TEMPLATE) } }));
  const answers = await p.page.evaluate(async () => {
    const ui = window.KAVRO_TUTOR_UI;
    const got = [];
    const first = ui.openConsent({ id: 's1', name: 'A' }).then((a) => got.push(['first', a]));
    const second = ui.openConsent({ id: 's2', name: 'B' }).then((a) => got.push(['second', a]));
    await first;
    document.getElementById('consent-close-btn').click();
    document.getElementById('consent-close-btn').click();
    await second;
    for (let i = 0; i < 5; i++) await Promise.resolve();
    return got;
  });
  assert.deepEqual(answers, [['first', null], ['second', null]]);
  await p.finish();
});

test('the dialog passes axe in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await startBoris({ fixed: true, theme, template: ok(TEMPLATE) });
    await p.page.click('#consent-preview-summary');
    await env.shot(p.page, `consent-dialog-${theme}`);
    assert.deepEqual(await env.axe(p.page), [], theme);
    await p.finish();
  }
});
