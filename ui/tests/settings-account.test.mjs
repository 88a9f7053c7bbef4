// The settings window's account section and Partners tab in Chromium with the fake shell: the form by
// credential kind and the hand-chosen mode, sign-in and password setting, sign-out on one or all
// devices, the sign-up and reset links; the partner data, its errors, late replies, copying; axe in
// both themes and screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';

const require = createRequire(import.meta.url);
const I18N = require('../i18n.js');
const AUTH = require('../auth-state.js');
const env = useBrowser();
const en = (key, vars) => I18N.t('en', key, vars);

const SIGNED_OUT = { ...SIGNED_IN, authToken: '', accountName: '', accountTutorId: '' };
const LEGACY = { ...SIGNED_IN, authToken: 'legacy_redacted' };
const SUMMARY = {
  code: 'ann7k2', earnedMinutes: 125,
  referrals: [{ name: 'Bea <img src=x>', minutes: 600, email: 'bea@example.com' }, { name: 'Carl', minutes: 45 }],
};

function answers(settings, overrides = {}) {
  return bootAnswers({
    get_settings: { value: settings },
    list_devices: { value: { inputs: [], outputs: [] } },
    get_permissions_status: { value: { mic: 'granted', screen: 'granted' } },
    get_autostart: { value: false },
    update_settings: { value: settings },
    referrals_status: { value: { status: 'ok', summary: SUMMARY } },
    ...overrides,
  });
}
async function openDialog(p) {
  await p.settle();
  // Signed out, the sign-in card opens at start: "Later" first.
  if (await p.page.evaluate(() => !document.getElementById('auth-scrim').classList.contains('hidden'))) {
    await p.page.click('#auth-later');
  }
  await p.page.click('#settings-btn');
  await p.settle();
}
const shown = (p, id) => p.page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);
const text = (p, sel) => p.page.textContent(sel);
const accountCmds = async (p) => (await p.calls()).filter((c) => c.cmd.startsWith('auth_'));

test('the section by credential: signed in, signed out, legacy with its upgrade mode', async () => {
  let p = await env.open({ answers: answers({ ...SIGNED_IN, accountName: 'Ann <b>B</b>' }) });
  await openDialog(p);
  assert.equal(await shown(p, 'acct-in'), true);
  assert.equal(await shown(p, 'acct-out'), false);
  assert.equal(await text(p, '#acct-who'), en('acctSignedIn', { name: 'Ann <b>B</b>', email: 'ann@example.com' }));
  assert.equal(await p.page.$$eval('#acct-who b', (l) => l.length), 0);
  // The page cannot learn that the e-mail is unconfirmed: the verification box stays hidden.
  assert.equal(await shown(p, 'acct-verify-box'), false);
  await p.finish();

  p = await env.open({ answers: answers(SIGNED_OUT) });
  await openDialog(p);
  assert.equal(await shown(p, 'acct-out'), true);
  assert.equal(await shown(p, 'acct-mode-seg'), false);
  assert.equal(await text(p, '#acct-note'), en('acctSignedOutNote'));
  assert.equal(await text(p, '#btn-acct-submit'), en('btnSignIn'));
  assert.equal(await p.page.inputValue('#acct-email'), 'ann@example.com');
  // A leftover mode "upgrade" becomes "login" without a legacy credential.
  await p.page.evaluate(() => document.getElementById('acct-mode-upgrade').click());
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('en'));
  assert.equal(await text(p, '#btn-acct-submit'), en('btnSignIn'));
  await p.finish();

  p = await env.open({ answers: answers(LEGACY) });
  await openDialog(p);
  assert.equal(await shown(p, 'acct-out'), true);
  assert.equal(await text(p, '#acct-note'), en('acctLegacyNote'));
  assert.equal(await shown(p, 'acct-mode-seg'), true);
  assert.equal(await shown(p, 'acct-mode-upgrade'), true);
  assert.equal(await text(p, '#btn-acct-submit'), en('btnUpgrade'));
  assert.equal(await p.page.getAttribute('#acct-password', 'autocomplete'), 'new-password');
  // Chosen by hand, "login" survives repaints.
  await p.page.click('#acct-mode-login');
  assert.equal(await text(p, '#btn-acct-submit'), en('btnSignIn'));
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('en'));
  await p.page.evaluate(() => window.KAVRO_HOST.refreshAfterAccountChange());
  await p.settle();
  assert.equal(await text(p, '#btn-acct-submit'), en('btnSignIn'));
  assert.equal(await p.page.getAttribute('#acct-password', 'autocomplete'), 'current-password');
  assert.equal(await p.page.getAttribute('#acct-mode-login', 'aria-pressed'), 'true');
  await p.finish();
});

test('submitting: empty fields send nothing, a refusal shows its text, success refreshes and empties the password', async () => {
  const p = await env.open({ answers: answers(LEGACY, {
    auth_set_password: [{ error: { kind: 'rate_limited', detail: '', retryAfterSec: 0 } }, { value: null }],
    auth_login: { value: null },
  }) });
  await openDialog(p);
  await p.page.fill('#acct-email', '  ann@example.com ');
  await p.page.click('#btn-acct-submit');
  await p.settle();
  assert.equal(await text(p, '#acct-status'), en('acctErrValidation'));
  assert.match(await p.page.getAttribute('#acct-status', 'class'), /error/);
  assert.deepEqual(await accountCmds(p), []);
  await p.page.fill('#acct-password', 'secret pass');
  await p.page.press('#acct-password', 'Enter');
  await p.settle();
  assert.equal(await text(p, '#acct-status'), en('acctErrRateLimited', { sec: 60 }));
  assert.equal(await p.page.isDisabled('#btn-acct-submit'), false);
  assert.equal(await p.page.inputValue('#acct-password'), 'secret pass');
  await p.answer('get_settings', { value: SIGNED_IN });
  await p.page.click('#btn-acct-submit');
  await p.settle();
  assert.deepEqual((await accountCmds(p)).map((c) => [c.cmd, c.args]), [
    ['auth_set_password', { serverUrl: SIGNED_IN.serverUrl, email: 'ann@example.com', password: 'secret pass' }],
    ['auth_set_password', { serverUrl: SIGNED_IN.serverUrl, email: 'ann@example.com', password: 'secret pass' }],
  ]);
  assert.equal(await p.page.inputValue('#acct-password'), '');
  assert.equal(await shown(p, 'acct-in'), true);
  assert.equal(await text(p, '#acct-status'), '');
  await p.finish();

  // Signed out with no server set: the program's own server; the login mode sends auth_login.
  const q = await env.open({ answers: answers({ ...SIGNED_OUT, serverUrl: '  ' }, { auth_login: { value: null } }) });
  await openDialog(q);
  await q.page.fill('#acct-password', 'pw');
  await q.page.click('#btn-acct-submit');
  await q.settle();
  assert.deepEqual((await accountCmds(q)).map((c) => [c.cmd, c.args.serverUrl]), [['auth_login', AUTH.DEFAULT_SERVER_URL]]);
  await q.finish();
});

test('sign-out on one or all devices; during a lesson the tutor stays signed in with the banner', async () => {
  const p = await env.open({ answers: answers(SIGNED_IN, {
    auth_logout: [{ error: { kind: 'lesson_active' } }, { value: null }],
  }) });
  await openDialog(p);
  await p.page.click('#btn-logout-all');
  await p.settle();
  assert.equal(await text(p, '#status-banner'), en('acctErrLessonActive'));
  assert.equal(await shown(p, 'acct-in'), true);
  await p.answer('get_settings', { value: SIGNED_OUT });
  await p.page.click('#btn-logout');
  await p.settle();
  assert.deepEqual((await p.calls('auth_logout')).map((c) => c.args), [{ everywhere: true }, { everywhere: false }]);
  assert.equal(await shown(p, 'acct-out'), true);
  p.problems.length = 0;
  await p.finish();
});

test('the sign-up link saves, closes and opens registration; the reset link opens the account site', async () => {
  const p = await env.open({ answers: answers(SIGNED_OUT) });
  await openDialog(p);
  await p.page.click('#acct-reset-link');
  await p.settle();
  assert.deepEqual((await p.calls('open_system_url')).map((c) => c.args.target), [`${AUTH.ACCOUNT_SITE}/#reset`]);
  await p.page.click('#acct-signup-link');
  await p.settle();
  assert.equal(await shown(p, 'settings-scrim'), false);
  assert.equal((await p.calls('update_settings')).length, 1);
  assert.equal(await shown(p, 'auth-scrim'), true);
  assert.equal(await p.page.getAttribute('#auth-card .auth-pane:not(.hidden)', 'data-pane'), 'reg1');
  await p.finish();
});

async function openPartner(p) {
  await openDialog(p);
  await p.page.click('#tab-btn-partner');
  await p.settle();
}
const rows = (p) => p.page.$$eval('#ptn-list .ptn-row', (l) => l.map((r) => [r.querySelector('.ptn-name').textContent, r.querySelector('.ptn-time').textContent]));

test('the partner tab: code, total and rows as text; errors; no referrals; signed out', async () => {
  let p = await env.open({ answers: answers(SIGNED_IN) });
  await openPartner(p);
  assert.equal(await text(p, '#ptn-code'), 'ANN7K2');
  assert.equal(await text(p, '#ptn-total'), en('ptnTotal', { time: '2 h 5 min' }));
  assert.deepEqual(await rows(p), [['Bea <img src=x>', '10 h 0 min'], ['Carl', '0 h 45 min']]);
  assert.equal(await p.page.$$eval('#ptn-list img', (l) => l.length), 0);
  assert.equal(await shown(p, 'ptn-list-title'), true);
  assert.equal(await text(p, '#ptn-note'), '');
  assert.equal(await p.page.isDisabled('#ptn-copy-btn'), false);
  await p.finish();

  p = await env.open({ answers: answers(SIGNED_IN, { referrals_status: { value: { status: 'unauthorized' } } }) });
  await openPartner(p);
  assert.equal(await text(p, '#ptn-note'), en('ptnErrAuth'));
  // In the error style, as the other errors of the settings: not in a note's muted grey.
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('ptn-note')).color), 'rgb(154, 52, 18)');
  assert.equal(await text(p, '#ptn-code'), '—');
  assert.equal(await p.page.isDisabled('#ptn-copy-btn'), true);
  await p.finish();

  p = await env.open({ answers: answers(SIGNED_IN, { referrals_status: { value: { status: 'ok', summary: { code: 'x1' } } } }) });
  await openPartner(p);
  assert.equal(await text(p, '#ptn-list'), en('ptnEmpty'));
  assert.equal(await shown(p, 'ptn-list-title'), false);
  assert.equal(await text(p, '#ptn-total'), en('ptnTotal', { time: '0 h 0 min' }));
  await p.finish();

  p = await env.open({ answers: answers(SIGNED_IN, { referrals_status: { error: 'join error' } }) });
  await openPartner(p);
  assert.equal(await text(p, '#ptn-note'), en('ptnErrNetwork'));
  await p.finish();

  p = await env.open({ answers: answers(SIGNED_OUT) });
  await openPartner(p);
  assert.equal(await shown(p, 'ptn-need-auth'), true);
  assert.equal(await shown(p, 'ptn-body'), false);
  assert.equal((await p.calls('referrals_status')).length, 0);
  await p.finish();
});

test('opened again on the Partners tab, the window loads the partner data', async () => {
  const p = await env.open({ answers: answers(SIGNED_IN) });
  await openPartner(p);
  assert.equal((await p.calls('referrals_status')).length, 1);
  await p.page.click('#s-done-btn');
  await p.settle();
  await p.page.click('#settings-btn');
  await p.settle();
  assert.equal((await p.calls('referrals_status')).length, 2);
  assert.equal(await text(p, '#ptn-code'), 'ANN7K2');
  await p.finish();
});

test('a late partner reply after an account switch is dropped', async () => {
  const p = await env.open({ answers: answers(SIGNED_IN, { referrals_status: { hold: true } }) });
  await openPartner(p);
  assert.equal(await text(p, '#ptn-note'), en('ptnLoading'));
  await p.answer('get_settings', { value: { ...SIGNED_IN, accountEmail: 'bob@example.com', accountName: 'Bob' } });
  await p.page.evaluate(() => window.KAVRO_HOST.refreshAfterAccountChange());
  await p.settle();
  // The pane is shown: the new account's data is asked for.
  assert.equal((await p.calls('referrals_status')).length, 2);
  await p.release('referrals_status', { value: { status: 'ok', summary: SUMMARY } }, 0);
  await p.settle();
  assert.equal(await text(p, '#ptn-code'), '—');
  assert.deepEqual(await rows(p), []);
  await p.release('referrals_status', { value: { status: 'ok', summary: { code: 'bob1', referrals: [] } } });
  await p.settle();
  assert.equal(await text(p, '#ptn-code'), 'BOB1');
  await p.finish();
});

test('copying the code: the confirmation for 2 s, the fallback, and the banner when both fail', async () => {
  const p = await env.open({ answers: answers(SIGNED_IN), clock: Date.parse('2026-03-02T09:00:00Z'),
    beforeLoad: (page) => page.addInitScript(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t) => { window.__copied.push(t); return Promise.resolve(); } } });
    }) });
  await openPartner(p);
  await p.page.click('#ptn-copy-btn');
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => window.__copied), ['ANN7K2']);
  assert.equal(await text(p, '#ptn-copy-btn'), en('ptnCopied'));
  assert.equal(await p.page.getAttribute('#ptn-copy-btn', 'aria-label'), en('ptnCopied'));
  await p.page.clock.runFor(1500);
  await p.page.click('#ptn-copy-btn');
  await p.page.clock.runFor(1500);
  // A second copy restarted the 2 s.
  assert.equal(await text(p, '#ptn-copy-btn'), en('ptnCopied'));
  await p.page.clock.runFor(600);
  assert.equal(await text(p, '#ptn-copy-btn'), '');
  assert.equal(await p.page.$$eval('#ptn-copy-btn svg', (l) => l.length), 1);
  assert.equal(await p.page.getAttribute('#ptn-copy-btn', 'aria-label'), en('ptnCopy'));
  await p.finish();

  // No clipboard, and the page's copy command refuses: the banner.
  const q = await env.open({ answers: answers(SIGNED_IN), beforeLoad: (page) => page.addInitScript(() => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined });
    document.execCommand = () => false;
  }) });
  await openPartner(q);
  await q.page.click('#ptn-copy-btn');
  await q.settle();
  assert.equal(await text(q, '#status-banner'), en('ptnCopyFailed'));
  assert.equal(await q.page.$$eval('textarea', (l) => l.length), 0);
  await q.finish();

  // A refused clipboard falls back to the copy command.
  const r = await env.open({ answers: answers(SIGNED_IN), beforeLoad: (page) => page.addInitScript(() => {
    window.__commands = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
    document.execCommand = (c) => { window.__commands.push([c, document.activeElement.value]); return true; };
  }) });
  await openPartner(r);
  await r.page.click('#ptn-copy-btn');
  await r.settle();
  assert.deepEqual(await r.page.evaluate(() => window.__commands), [['copy', 'ANN7K2']]);
  assert.equal(await text(r, '#ptn-copy-btn'), en('ptnCopied'));
  await r.finish();
});

test('the account section and the partner tab pass axe in both themes; screenshots', async () => {
  for (const scheme of ['light', 'dark']) {
    for (const [name, settings] of [['signed-in', SIGNED_IN], ['legacy', LEGACY], ['signed-out', SIGNED_OUT]]) {
      const p = await env.open({ answers: answers(settings), storage: { 'kavro-theme': scheme } });
      await openDialog(p);
      assert.deepEqual(await env.axe(p.page), [], `${name} ${scheme}`);
      await env.shot(p.page, `settings-account-${name}-${scheme}`);
      await p.page.click('#tab-btn-partner');
      await p.settle();
      assert.deepEqual(await env.axe(p.page), [], `partner ${name} ${scheme}`);
      if (name !== 'legacy') await env.shot(p.page, `settings-partner-${name}-${scheme}`);
      await p.finish();
    }
  }
  for (const language of ['ru', 'es']) {
    const p = await env.open({ answers: answers({ ...SIGNED_IN, language }) });
    await openDialog(p);
    await env.shot(p.page, `settings-account-${language}`);
    await p.page.click('#tab-btn-partner');
    await p.settle();
    await env.shot(p.page, `settings-partner-${language}`);
    await p.finish();
  }
});
