// The sign-in and sign-up card in Chromium with the fake shell: panes and their focus, the three
// steps, the captcha frame (the account site answered by a small fixture that posts its messages),
// refusals, the password's life, links that leave through the system browser, accessibility and
// screenshots of every pane.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { HANG_LIMIT, useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';
import { WINDOW_SIZES, cutControls } from './support/fit.mjs';

const require = createRequire(import.meta.url);
const AUTH = require('../auth-state.js');
const env = useBrowser();

const SIGNED_OUT = { ...SIGNED_IN, authToken: '', accountEmail: '', accountName: '', accountTutorId: '' };
const REMOTE = { ...SIGNED_OUT, serverUrl: 'https://api.example.com' };
const CATALOGUE = [
  { slug: 'art', nameRu: 'Рисование', nameEn: 'Art' },
  { slug: 'physics', nameRu: 'Физика', nameEn: 'Physics' },
  { slug: 'math', nameRu: 'Математика', nameEn: 'Math' },
  { slug: 'music', nameRu: 'Музыка', nameEn: '' },
];
const PASSWORD = 'correct horse 1';

// The account site's captcha page: posts "ready" when told to, and whatever the test asks later.
function captchaPage(ready) {
  return `<!DOCTYPE html><html><head><title>check</title></head><body><p>check</p><script>
    window.post = function (data) { parent.postMessage(data, '*'); };
    ${ready ? "window.post({ source: 'kavro-captcha', type: 'ready' });" : ''}
  </script></body></html>`;
}

async function routeAccountSite(page, state) {
  await page.route(`${AUTH.ACCOUNT_SITE}/**`, (route) => {
    state.requests.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'text/html', body: captchaPage(state.ready) });
  });
}

async function openCard({ settings = SIGNED_OUT, answers = {}, clock, site = { ready: true } } = {}) {
  site.requests = [];
  const p = await env.open({
    clock,
    answers: bootAnswers({
      get_settings: { value: settings },
      auth_subjects: { value: CATALOGUE },
      ...answers,
    }),
    beforeLoad: (page) => routeAccountSite(page, site),
  });
  p.site = site;
  await p.settle();
  return p;
}

const visiblePane = (p) => p.page.evaluate(() => {
  const shown = [...document.querySelectorAll('#auth-card .auth-pane')].filter((el) => !el.classList.contains('hidden'));
  return shown.map((el) => el.dataset.pane).join(',') + '|' + document.getElementById('auth-card').dataset.mode;
});
const focused = (p) => p.page.evaluate(() => document.activeElement && document.activeElement.id);
const status = (p) => p.page.evaluate(() => {
  const el = document.getElementById('auth-status');
  return { text: el.textContent, error: el.classList.contains('error') };
});
const isOpen = (p, id) => p.page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);

// Notes the messages the page's window receives from now on; the page's own handler (added when it
// loaded) has run for each one noted.
const watchMessages = (p) => p.page.evaluate(() => {
  window.__messages = [];
  window.addEventListener('message', (e) => window.__messages.push(JSON.stringify(e.data)));
});
// Until every message of `list` has arrived (one noted message for each entry): frames post across
// processes, so a message arrives when the machine gets to it.
const received = (p, list) => p.page.waitForFunction((want) => {
  const left = [...window.__messages];
  return want.every((w) => {
    const at = left.indexOf(w);
    if (at >= 0) left.splice(at, 1);
    return at >= 0;
  });
}, list.map((data) => JSON.stringify(data)));
const en = (key, vars) => require('../i18n.js').t('en', key, vars);

async function fillStep1(p, { name = 'Ann', email = 'ann@example.com', password = PASSWORD, repeat = password, invite = '' } = {}) {
  await p.page.fill('#reg-name', name);
  await p.page.fill('#reg-email', email);
  await p.page.fill('#reg-password', password);
  await p.page.fill('#reg-password2', repeat);
  await p.page.fill('#reg-invite', invite);
}

// From step 1 to step 3 with math picked.
async function toStep3(p, step1) {
  await fillStep1(p, step1);
  await p.page.click('#reg-next');
  await p.settle();
  await p.page.click('#reg-subjects label:has(input[value="math"])');
  await p.page.click('#reg-next2');
  await p.page.check('#reg-terms');
  await p.page.check('#reg-pd');
}

test('opened without a mode: sign-in with the stored e-mail, else step 1; focus follows the pane', async () => {
  const p = await openCard({ settings: { ...SIGNED_OUT, accountEmail: 'ann@example.com' } });
  assert.equal(await isOpen(p, 'auth-scrim'), true, 'the boot opens the card');
  assert.equal(await visiblePane(p), 'login|login');
  assert.equal(await p.page.inputValue('#auth-email'), 'ann@example.com');
  assert.equal(await focused(p), 'auth-password');
  assert.equal(await p.page.textContent('#auth-title'), en('authTitle'));
  assert.equal(await isOpen(p, 'auth-step'), false);
  assert.equal(await isOpen(p, 'auth-later'), true);
  await p.finish();

  const q = await openCard();
  assert.equal(await visiblePane(q), 'reg1|reg1');
  assert.equal(await focused(q), 'reg-name');
  assert.equal(await q.page.textContent('#auth-step'), en('authStep', { n: 1 }));
  assert.equal(await q.page.inputValue('#auth-email'), '');
  // To sign-in: the registration e-mail fills the empty sign-in field, and the focus goes to the password.
  await q.page.fill('#reg-name', 'Bob');
  await q.page.fill('#reg-email', '  bob@example.com ');
  await q.page.click('#auth-signin');
  assert.equal(await visiblePane(q), 'login|login');
  assert.equal(await q.page.inputValue('#auth-email'), 'bob@example.com');
  assert.equal(await focused(q), 'auth-password');
  await q.page.click('#auth-signup');
  assert.equal(await focused(q), 'reg-email', 'the name is filled in');
  // A change of language repaints the card.
  await q.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
  assert.equal(await q.page.textContent('#auth-title'), require('../i18n.js').t('ru', 'authRegTitle'));
  await q.finish();
});

test('step 1: checks in order, the server check, the invite code normalised or null', async () => {
  const p = await openCard({ answers: { auth_register_check: { error: { kind: 'email_taken', detail: 'HTTP 409', retryAfterSec: null, code: null } } } });
  await fillStep1(p, { name: ' ', email: 'bad', password: 'x' });
  await p.page.click('#reg-next');
  assert.deepEqual(await status(p), { text: en('authErrName'), error: true });
  // Touching the form clears a shown mistake.
  await p.page.fill('#reg-name', 'Ann');
  assert.deepEqual(await status(p), { text: '', error: false });
  await p.page.click('#reg-next');
  assert.deepEqual(await status(p), { text: en('authErrEmail'), error: true });
  assert.deepEqual(await p.calls('auth_register_check'), []);

  await fillStep1(p, { invite: ' ab-cd_ef 12 ' });
  await p.page.click('#reg-next');
  await p.settle();
  assert.deepEqual((await p.calls('auth_register_check')).map((c) => c.args), [
    { serverUrl: SIGNED_OUT.serverUrl, email: 'ann@example.com', inviteCode: 'ABCDEF12' },
  ]);
  assert.equal(await visiblePane(p), 'reg1|reg1');
  assert.deepEqual(await status(p), { text: en('acctErrEmailTaken'), error: true });
  assert.equal(await p.page.isDisabled('#reg-next'), false);

  await p.answer('auth_register_check', [{ error: { kind: 'validation', detail: 'HTTP 422', retryAfterSec: null, code: 'invite_code_invalid' } }, { value: null }]);
  await p.page.click('#reg-next');
  await p.settle();
  assert.deepEqual(await status(p), { text: en('authErrInvite'), error: true });
  await p.page.fill('#reg-invite', '');
  await p.page.click('#reg-next');
  await p.settle();
  assert.equal((await p.calls('auth_register_check')).at(-1).args.inviteCode, null);
  assert.equal(await visiblePane(p), 'reg2|reg2');
  await p.finish();
});

test('step 2: subjects loaded once, folded to the popular and picked ones, labels by language', async () => {
  const p = await openCard({ answers: { auth_subjects: [{ error: { kind: 'network', detail: 'timeout', retryAfterSec: null, code: null } }, { value: CATALOGUE }] } });
  await fillStep1(p);
  await p.page.click('#reg-next');
  await p.settle();
  assert.equal(await visiblePane(p), 'reg2|reg2');
  assert.deepEqual(await status(p), { text: en('acctErrNetwork', { detail: 'timeout' }), error: true });
  // A failed load offers to load again, without a second e-mail check.
  assert.equal(await p.page.textContent('#reg-subjects'), en('authCaptchaRetry'));
  assert.equal(await focused(p), 'reg-subjects-retry');
  await p.page.click('#reg-subjects-retry');
  await p.settle();
  assert.equal((await p.calls('auth_register_check')).length, 1);
  const chips = () => p.page.$$eval('#reg-subjects label', (ls) => ls.map((l) => [l.querySelector('input').value, l.textContent]));
  assert.deepEqual(await chips(), [['math', 'Math'], ['physics', 'Physics']]);
  assert.equal(await p.page.evaluate(() => document.activeElement === document.querySelector('#reg-subjects input')), true);
  assert.equal(await isOpen(p, 'reg-more'), true);
  await p.page.click('#reg-subjects label:has(input[value="physics"])');
  await p.page.click('#reg-more');
  assert.deepEqual(await chips(), [['math', 'Math'], ['physics', 'Physics'], ['art', 'Art'], ['music', 'Музыка']]);
  assert.equal(await isOpen(p, 'reg-more'), false);
  await p.page.click('#reg-subjects label:has(input[value="music"])');
  await p.page.click('#reg-subjects label:has(input[value="physics"])');
  await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
  assert.deepEqual(await chips(), [['math', 'Математика'], ['physics', 'Физика'], ['art', 'Рисование'], ['music', 'Музыка']]);
  assert.equal(await p.page.isChecked('#reg-subjects input[value="music"]'), true);
  assert.equal(await p.page.isChecked('#reg-subjects input[value="physics"]'), false);
  await p.page.click('#reg-next2');
  assert.equal(await visiblePane(p), 'reg3|reg3');
  assert.equal(await focused(p), 'reg-terms');
  // Back and forth does not load again.
  await p.page.click('#reg-back3');
  assert.equal((await p.calls('auth_subjects')).length, 2);
  await p.finish();
});

test('step 2: a catalogue that is no list or is empty is not kept; Next loads it again; Enter during the e-mail check asks once', async () => {
  for (const reply of [{ subjects: CATALOGUE }, 'math', [], [{ slug: ' ' }, null]]) {
    const p = await openCard({ answers: {
      auth_register_check: { hold: true },
      auth_subjects: [{ value: reply }, { value: CATALOGUE }],
    } });
    await fillStep1(p);
    // Three Enters while the e-mail check is under way ask the server once.
    await p.page.focus('#reg-email');
    await p.page.keyboard.press('Enter');
    await p.page.keyboard.press('Enter');
    await p.page.keyboard.press('Enter');
    await p.settle();
    assert.equal((await p.held()).filter((h) => h.cmd === 'auth_register_check').length, 1, JSON.stringify(reply));
    await p.release('auth_register_check', { value: null });
    await p.settle();
    assert.equal(await visiblePane(p), 'reg2|reg2');
    assert.deepEqual(await status(p), { text: en('authErrSubjectsLoad'), error: true }, JSON.stringify(reply));
    assert.equal(await p.page.$$eval('#reg-subjects label', (ls) => ls.length), 0);
    // Next loads the catalogue again (not the e-mail check), and now there is something to pick.
    await p.page.click('#reg-next2');
    await p.settle();
    assert.equal((await p.calls('auth_subjects')).length, 2);
    assert.equal((await p.calls('auth_register_check')).length, 1);
    assert.deepEqual(await p.page.$$eval('#reg-subjects input', (is) => is.map((i) => i.value)), ['math', 'physics']);
    assert.deepEqual(await status(p), { text: '', error: false });
    await p.finish();
  }
});

test('step 3: the register button by the two required ticks; a local server needs no captcha', async () => {
  const p = await openCard({ answers: { auth_register: { hold: true } } });
  await toStep3(p, { invite: '' });
  for (const [terms, pd, marketing, enabled] of [
    [false, false, false, false], [true, false, false, false], [true, false, true, false], [false, true, true, false],
    [false, true, false, false], [true, true, false, true], [true, true, true, true],
  ]) {
    await p.page.setChecked('#reg-terms', terms);
    await p.page.setChecked('#reg-pd', pd);
    await p.page.setChecked('#reg-marketing', marketing);
    assert.equal(await p.page.isEnabled('#reg-submit'), enabled, `${terms} ${pd} ${marketing}`);
  }
  await p.page.click('#reg-submit');
  await p.settle();
  const held = await p.held();
  assert.equal(held.length, 1);
  assert.deepEqual(held[0].args, {
    serverUrl: SIGNED_OUT.serverUrl, email: 'ann@example.com', password: PASSWORD, name: 'Ann',
    acceptedDocuments: ['offer', 'privacy', 'recording', 'personal_data', 'marketing'], subjectSlugs: ['math'],
    captchaToken: null, inviteCode: null, language: 'en',
  });
  assert.equal(await visiblePane(p), 'reg3|reg3', 'no captcha pane for a server on this machine');
  assert.deepEqual(await status(p), { text: en('acctWorking'), error: false });
  // While it runs, neither a press nor Enter sends a second one.
  assert.equal(await p.page.isDisabled('#reg-submit'), true);
  assert.equal(await p.page.isDisabled('#reg-next2'), true);
  await p.page.evaluate(() => document.getElementById('auth-card').requestSubmit());
  await p.settle();
  assert.equal((await p.calls('auth_register')).length, 1);
  assert.equal(p.site.requests.length, 0);
  await p.finish();
});

test('refusals: the pane they return to and their text; the draft keeps the password, success clears it', async () => {
  const err = (kind, code, retryAfterSec = null) => ({ error: { kind, detail: 'x', retryAfterSec, code } });
  const p = await openCard({
    answers: {
      auth_register: [err('validation', 'invite_code_own'), err('rate_limited', null), err('email_taken', null),
        err('server', 'captcha_failed'), { value: { tutorId: 'T-9', name: 'Ann', email: 'ann@example.com' } }],
      get_settings: [{ value: SIGNED_OUT }, { value: { ...SIGNED_IN, accountEmail: 'ann@example.com' } }],
    },
  });
  await toStep3(p, { invite: 'own-1' });
  for (const [pane, text] of [
    ['reg1', en('authErrInviteOwn')], ['reg3', en('acctErrRateLimited', { sec: 60 })],
    ['reg1', en('acctErrEmailTaken')], ['reg3', en('authErrCaptcha')],
  ]) {
    await p.page.click('#reg-submit');
    await p.settle();
    assert.equal(await visiblePane(p), `${pane}|${pane}`, text);
    assert.deepEqual(await status(p), { text, error: true });
    assert.equal(await p.page.isEnabled('#reg-next2'), true);
    if (pane === 'reg1') {
      // From step 1 the way forward is the steps again; the fields still hold what was typed.
      await p.page.click('#reg-next');
      await p.settle();
      await p.page.click('#reg-next2');
    }
  }
  // The draft, not the fields, carries the password into the next attempt.
  await p.page.evaluate(() => {
    for (const id of ['reg-password', 'reg-password2']) document.getElementById(id).value = '';
  });
  await p.page.click('#reg-submit');
  await p.settle();
  const sent = await p.calls('auth_register');
  assert.equal(sent.length, 5);
  assert.ok(sent.every((c) => c.args.password === PASSWORD && c.args.inviteCode === 'OWN1'));
  assert.equal(await visiblePane(p), 'sent|sent');
  assert.equal(await focused(p), 'sent-done');
  assert.equal(await isOpen(p, 'auth-later'), false);
  const leftovers = await p.page.evaluate((pw) => ({
    fields: [...document.querySelectorAll('input')].filter((i) => i.value.includes(pw)).map((i) => i.id),
    page: document.documentElement.outerHTML.includes(pw),
    stored: JSON.stringify(localStorage).includes(pw),
  }), PASSWORD);
  assert.deepEqual(leftovers, { fields: [], page: false, stored: false });
  // The settings were read again and the dashboard reloaded.
  assert.equal(await p.page.evaluate(() => window.KAVRO_HOST.isSignedIn()), true);
  await p.finish();
});

test('the captcha: its address, 15 s of silence, retry, "ready", the token and what is not believed', async () => {
  const clock = Date.parse('2026-03-02T10:00:00Z');
  const site = { ready: false };
  const p = await openCard({ settings: REMOTE, clock, site, answers: { auth_register: { hold: true } } });
  await toStep3(p);
  await p.page.click('#reg-submit');
  await p.settle();
  assert.equal(await visiblePane(p), 'captcha|captcha');
  assert.equal(await p.page.getAttribute('#captcha-frame', 'src'), `${AUTH.CAPTCHA_URL}?hl=en`);
  assert.equal(await p.page.getAttribute('#captcha-frame', 'sandbox'), 'allow-scripts allow-same-origin');
  assert.equal(await isOpen(p, 'captcha-fail'), false);
  // The first load reaches the account site before the page's clock moves on: on a busy machine it
  // may still be on its way when the retry below replaces it.
  for (const since = Date.now(); site.requests.length === 0;) {
    assert.ok(Date.now() - since < HANG_LIMIT, 'the captcha frame was never asked for');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await p.page.clock.runFor(14000);
  assert.equal(await isOpen(p, 'captcha-fail'), false);
  await p.page.clock.runFor(1100);
  assert.equal(await isOpen(p, 'captcha-fail'), true);
  assert.equal(await isOpen(p, 'captcha-retry'), true);
  assert.equal(await p.page.textContent('#captcha-fail'), en('authCaptchaFail'));

  // Retry with a page that draws: "ready" stops the failure timer.
  site.ready = true;
  await watchMessages(p);
  await p.page.click('#captcha-retry');
  await p.page.waitForFunction(() => document.getElementById('captcha-frame').contentWindow.length === 0);
  await received(p, [{ source: 'kavro-captcha', type: 'ready' }]);
  assert.equal(await isOpen(p, 'captcha-fail'), false);
  assert.equal(await isOpen(p, 'captcha-retry'), false);
  await p.page.clock.runFor(20000);
  assert.equal(await isOpen(p, 'captcha-fail'), false, '"ready" cancelled the timer');
  assert.equal(site.requests.length, 2);

  const frame = () => p.page.frames().find((f) => f.url().startsWith(AUTH.CAPTCHA_URL));
  const token = { source: 'kavro-captcha', type: 'token', token: 'tok-good' };
  // The same data from this page's own origin, from another frame of the account site, with
  // another source, an empty token and "expired": none of them sends anything.
  await p.page.evaluate((data) => window.postMessage(data, '*'), token);
  await p.page.evaluate((url) => new Promise((resolve) => {
    const other = document.createElement('iframe');
    other.id = 'other-frame';
    other.title = 'other';
    other.onload = resolve;
    other.src = url;
    document.body.appendChild(other);
  }), `${AUTH.ACCOUNT_SITE}/other.html`);
  await p.page.frame({ url: `${AUTH.ACCOUNT_SITE}/other.html` }).evaluate((data) => window.post(data), token);
  await frame().evaluate(() => {
    window.post({ source: 'someone', type: 'token', token: 'tok-x' });
    window.post({ source: 'kavro-captcha', type: 'token', token: '' });
    window.post({ source: 'kavro-captcha', type: 'expired' });
  });
  await received(p, [token, token, { source: 'someone', type: 'token', token: 'tok-x' },
    { source: 'kavro-captcha', type: 'token', token: '' }, { source: 'kavro-captcha', type: 'expired' }]);
  await p.settle();
  assert.deepEqual(await p.calls('auth_register'), []);
  assert.equal(await visiblePane(p), 'captcha|captcha');

  // The token registers once; a second token right after it sends nothing.
  await frame().evaluate((data) => { window.post(data); window.post({ ...data, token: 'tok-second' }); }, token);
  await received(p, [token, token, token, { ...token, token: 'tok-second' }]);
  await p.settle();
  const sent = await p.calls('auth_register');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].args.captchaToken, 'tok-good');
  assert.equal(await p.page.getAttribute('#captcha-frame', 'src'), null, 'the captcha stopped');
  await p.release('auth_register', { error: { kind: 'server', detail: 'x', retryAfterSec: null, code: 'captcha_failed' } });
  await p.settle();
  assert.equal(await visiblePane(p), 'reg3|reg3');
  assert.deepEqual(await status(p), { text: en('authErrCaptcha'), error: true });
  // A token arriving outside the captcha pane is not believed either.
  await p.page.frame({ url: `${AUTH.ACCOUNT_SITE}/other.html` }).evaluate((data) => window.post(data), token);
  await p.settle();
  assert.equal((await p.calls('auth_register')).length, 1);

  // Leaving the captcha pane stops its timer: no failure note appears later.
  site.ready = false;
  await p.page.click('#reg-submit');
  await p.settle();
  await p.page.click('#captcha-back');
  await p.page.click('#reg-submit');
  await p.settle();
  await p.page.clock.runFor(10000);
  assert.equal(await isOpen(p, 'captcha-fail'), false);
  await p.finish();
});

// The captcha pane of a remote server on a paused clock, its page silent until the test makes it
// post; answers the card and the captcha's frame.
async function silentCaptcha(site) {
  const p = await openCard({ settings: REMOTE, clock: Date.parse('2026-03-02T10:00:00Z'), site,
    answers: { auth_register: { value: { tutorId: 'T-9', name: 'Ann', email: 'ann@example.com' } } } });
  await toStep3(p);
  await p.page.click('#reg-submit');
  await p.settle();
  const frame = await (await p.page.$('#captcha-frame')).contentFrame();
  await frame.waitForFunction(() => typeof window.post === 'function');
  return { p, frame };
}
// Until the registration went out and the card shows "sent"; answers the token it carried.
async function registeredWith(p) {
  await p.page.waitForFunction(() => document.getElementById('auth-card').dataset.mode === 'sent');
  const sent = await p.calls('auth_register');
  assert.equal(sent.length, 1);
  return sent[0].args.captchaToken;
}

test('a captcha that draws after the 15 s note still shows and registers: the note stays until "ready", the frame is never reloaded', async () => {
  const site = { ready: false };
  const { p, frame } = await silentCaptcha(site);
  const seen = () => p.page.evaluate(() => {
    const f = document.getElementById('captcha-frame');
    return {
      frame: getComputedStyle(f).visibility === 'visible' && f.getBoundingClientRect().height > 0,
      fail: !document.getElementById('captcha-fail').classList.contains('hidden'),
      retry: !document.getElementById('captcha-retry').classList.contains('hidden'),
    };
  });
  await p.page.clock.runFor(15100);
  assert.deepEqual(await seen(), { frame: false, fail: true, retry: true });
  // At 17 s the widget draws: the note and the retry button go, the frame shows.
  await p.page.clock.runFor(1900);
  await watchMessages(p);
  await frame.evaluate(() => window.post({ source: 'kavro-captcha', type: 'ready' }));
  await received(p, [{ source: 'kavro-captcha', type: 'ready' }]);
  await p.settle();
  assert.deepEqual(await seen(), { frame: true, fail: false, retry: false });
  await env.shot(p.page, 'auth-captcha-late-ready');
  // Solved: the registration goes out with its token.
  await frame.evaluate(() => window.post({ source: 'kavro-captcha', type: 'token', token: 'tok-late' }));
  assert.equal(await registeredWith(p), 'tok-late');
  assert.equal(site.requests.length, 1, 'the frame was loaded once');
  await p.finish();

  // A token that comes after the note, with no "ready" before it, registers too.
  const late = await silentCaptcha({ ready: false });
  await late.p.page.clock.runFor(30000);
  assert.equal(await isOpen(late.p, 'captcha-fail'), true);
  await late.frame.evaluate(() => window.post({ source: 'kavro-captcha', type: 'token', token: 'tok-silent' }));
  assert.equal(await registeredWith(late.p), 'tok-silent');
  await late.p.finish();
});

test('the e-mail of the "sent" pane is text; a failed resend leaves the button live', async () => {
  const email = '<i>ann</i>@example.com';
  const p = await openCard({
    answers: {
      auth_register: { value: { tutorId: 'T-9', name: 'Ann', email } },
      account_resend_verification: [{ error: { kind: 'network', detail: 'connection failed', retryAfterSec: null, code: null } },
        { value: false }, { value: true }],
    },
  });
  await toStep3(p, { email });
  await p.page.click('#reg-submit');
  await p.settle();
  assert.equal(await visiblePane(p), 'sent|sent');
  const body = await p.page.evaluate(() => {
    const el = document.getElementById('sent-body');
    return { bold: el.querySelector('b').textContent, italics: el.querySelectorAll('i').length, text: el.textContent };
  });
  assert.deepEqual(body, { bold: email, italics: 0, text: en('authSentBody', { email }) });

  await p.page.click('#sent-resend');
  await p.settle();
  assert.deepEqual(await status(p), { text: en('acctErrNetwork', { detail: 'connection failed' }), error: true });
  assert.equal(await p.page.isEnabled('#sent-resend'), true);
  await p.page.click('#sent-resend');
  await p.settle();
  assert.deepEqual(await status(p), { text: en('authSentResent'), error: false });
  await p.page.click('#sent-resend');
  await p.settle();
  assert.deepEqual(await status(p), { text: en('authSentAlready'), error: false });
  assert.equal((await p.calls('account_resend_verification')).length, 3);
  await p.page.click('#sent-done');
  assert.equal(await isOpen(p, 'auth-scrim'), false);
  await p.finish();
});

test('legal links and the password reset open in the system browser; nothing navigates, no tick moves', async () => {
  const p = await openCard();
  await toStep3(p);
  await p.page.setChecked('#reg-terms', false);
  const before = p.page.url();
  for (const doc of ['offer', 'privacy', 'recording', 'personal_data', 'marketing']) {
    await p.page.click(`#auth-card a[data-doc="${doc}"]`);
  }
  await p.page.focus('#auth-card a[data-doc="offer"]');
  await p.page.keyboard.press('Enter');
  await p.settle();
  assert.deepEqual((await p.calls('open_system_url')).map((c) => c.args.target), [
    AUTH.legalUrl('offer'), AUTH.legalUrl('privacy'), AUTH.legalUrl('recording'), AUTH.legalUrl('personal_data'),
    AUTH.legalUrl('marketing'), AUTH.legalUrl('offer'),
  ]);
  assert.deepEqual([await p.page.isChecked('#reg-terms'), await p.page.isChecked('#reg-pd'), await p.page.isChecked('#reg-marketing')],
    [false, true, false]);
  assert.equal(p.page.url(), before);
  await p.clearCalls();
  await p.page.click('#reg-back3');
  await p.page.click('#reg-back');
  await p.page.click('#auth-signin');
  await p.page.click('#auth-forgot');
  await p.settle();
  assert.deepEqual((await p.calls('open_system_url')).map((c) => c.args.target), [`${AUTH.ACCOUNT_SITE}/#reset`]);
  assert.equal(p.page.url(), before);
  await p.finish();
});

test('sign-in: empty fields, a refusal, success closes with a toast; Later and Escape empty the passwords', async () => {
  const p = await openCard({
    settings: { ...SIGNED_OUT, accountEmail: 'ann@example.com' },
    answers: {
      auth_login: [{ error: { kind: 'invalid_credentials', detail: 'HTTP 401', retryAfterSec: null, code: null } },
        { value: { tutorId: 'T-1', name: 'Ann', email: 'ann@example.com' } }],
      get_settings: [{ value: { ...SIGNED_OUT, accountEmail: 'ann@example.com' } }, { value: SIGNED_IN }],
    },
  });
  await p.page.click('#auth-submit');
  assert.deepEqual(await status(p), { text: en('acctErrValidation'), error: true });
  await p.page.fill('#auth-password', 'wrong pass');
  await p.page.keyboard.press('Enter');
  await p.settle();
  assert.deepEqual(await status(p), { text: en('acctErrInvalid'), error: true });
  assert.equal(await p.page.isEnabled('#auth-submit'), true);
  await p.page.fill('#auth-password', PASSWORD);
  const listeners = await p.page.evaluate(() => {
    window.__heard = [];
    window.KAVRO_HOST.onAccountChange(() => { throw new Error('one listener fails'); });
    window.KAVRO_HOST.onAccountChange(() => window.__heard.push(window.KAVRO_HOST.isSignedIn()));
  });
  void listeners;
  await p.page.click('#auth-submit');
  await p.settle();
  assert.deepEqual((await p.calls('auth_login')).map((c) => c.args), [
    { serverUrl: SIGNED_OUT.serverUrl, email: 'ann@example.com', password: 'wrong pass' },
    { serverUrl: SIGNED_OUT.serverUrl, email: 'ann@example.com', password: PASSWORD },
  ]);
  assert.equal(await isOpen(p, 'auth-scrim'), false);
  assert.equal(await p.page.inputValue('#auth-password'), '');
  assert.equal(await p.page.textContent('#toast'), en('authDone', { email: 'ann@example.com' }));
  assert.deepEqual(await p.page.evaluate(() => window.__heard), [true]);
  await p.finish();

  // Without a server in the settings the program's own server is asked.
  const q = await openCard({ settings: { ...SIGNED_OUT, serverUrl: '  ' } });
  await q.page.fill('#reg-name', 'Ann');
  await fillStep1(q);
  await q.page.click('#reg-next');
  await q.settle();
  assert.equal((await q.calls('auth_register_check'))[0].args.serverUrl, AUTH.DEFAULT_SERVER_URL);
  // Later closes and forgets the draft's passwords and the ticks.
  await q.page.click('#reg-back');
  await q.page.click('#auth-later');
  assert.equal(await isOpen(q, 'auth-scrim'), false);
  assert.deepEqual(await q.page.$$eval('#auth-card input[type="password"]', (l) => l.map((i) => i.value)), ['', '', '']);
  await q.page.evaluate(() => window.KAVRO_HOST.openAuth('register'));
  assert.equal(await visiblePane(q), 'reg1|reg1');
  await q.page.keyboard.press('Escape');
  assert.equal(await isOpen(q, 'auth-scrim'), false);
  await q.finish();
});

test('every pane fits the window at its first and its smallest size; the captcha in each of its states', async () => {
  const site = { ready: false };
  const p = await openCard({ settings: REMOTE, clock: Date.parse('2026-03-02T10:00:00Z'), site });
  const fits = async (name, langs = ['en']) => {
    for (const lang of langs) {
      if (lang !== 'en') await p.page.evaluate((code) => window.KAVRO_HOST.setLanguage(code), lang);
      for (const [width, height] of lang === 'en' ? WINDOW_SIZES : WINDOW_SIZES.slice(1)) {
        await p.page.setViewportSize({ width, height });
        await p.settle();
        await env.shot(p.page, `auth-fit-${name}-${lang}-${width}x${height}`);
        assert.deepEqual(await cutControls(p.page, '#auth-card'), [], `${name} ${lang} ${width}x${height}`);
      }
    }
    if (langs.length > 1) await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('en'));
  };
  await p.page.evaluate(() => window.KAVRO_HOST.openAuth('login'));
  await fits('login');
  await p.page.click('#auth-signup');
  await fits('reg1', ['en', 'es', 'pt-BR', 'ru']);
  await fillStep1(p);
  await p.page.click('#reg-next');
  await p.settle();
  await p.page.click('#reg-subjects label:has(input[value="math"])');
  await fits('reg2');
  await p.page.click('#reg-next2');
  await fits('reg3', ['en', 'es', 'pt-BR', 'ru']);
  await p.page.check('#reg-terms');
  await p.page.check('#reg-pd');
  await p.page.click('#reg-submit');
  await p.settle();
  // Loading: the page's own note stands in the frame's place; the frame is not seen until drawn.
  const captcha = () => p.page.evaluate(() => ({
    frame: getComputedStyle(document.getElementById('captcha-frame')).visibility === 'visible' &&
      !document.getElementById('captcha-frame').classList.contains('hidden'),
    wait: !document.getElementById('captcha-wait').classList.contains('hidden'),
    fail: !document.getElementById('captcha-fail').classList.contains('hidden'),
    retry: !document.getElementById('captcha-retry').classList.contains('hidden'),
  }));
  assert.deepEqual(await captcha(), { frame: false, wait: true, fail: false, retry: false });
  await fits('captcha-loading');
  // Silence for 15 s: the frame folds out of sight (still loading, in case it draws late); the note,
  // Back, Try again and Later stay in reach.
  await p.page.clock.runFor(15100);
  assert.deepEqual(await captcha(), { frame: false, wait: false, fail: true, retry: true });
  assert.equal(await p.page.evaluate(() => document.getElementById('captcha-frame').getBoundingClientRect().height), 0, 'nothing of the engine shows');
  await fits('captcha-failed', ['en', 'es', 'pt-BR', 'ru']);
  // Drawn: the frame shows in full with Back and Later under it.
  site.ready = true;
  await p.page.click('#captcha-retry');
  await p.page.waitForFunction(() => getComputedStyle(document.getElementById('captcha-frame')).visibility === 'visible');
  assert.deepEqual(await captcha(), { frame: true, wait: false, fail: false, retry: false });
  await fits('captcha-ready', ['en', 'es', 'pt-BR', 'ru']);
  await p.finish();
});

test('offline, the captcha shows the page\'s own note at once, and going offline while it loads ends the wait', async () => {
  const site = { ready: false };
  const p = await openCard({ settings: REMOTE, clock: Date.parse('2026-03-02T10:00:00Z'), site });
  await toStep3(p);
  await p.context.setOffline(true);
  await p.page.click('#reg-submit');
  await p.settle();
  const frameSeen = () => p.page.evaluate(() => getComputedStyle(document.getElementById('captcha-frame')).visibility === 'visible');
  assert.equal(await isOpen(p, 'captcha-fail'), true);
  assert.equal(await frameSeen(), false);
  assert.deepEqual(site.requests, [], 'nothing was asked of the site');
  await p.context.setOffline(false);
  await p.page.click('#captcha-retry');
  await p.settle();
  assert.equal(await isOpen(p, 'captcha-fail'), false);
  assert.equal(await isOpen(p, 'captcha-wait'), true);
  await p.context.setOffline(true);
  await p.settle();
  assert.equal(await isOpen(p, 'captcha-fail'), true, 'no 15 s wait once the connection is gone');
  assert.equal(await frameSeen(), false);
  await p.context.setOffline(false);
  await p.finish();
});

test('every pane passes axe in both themes and is photographed', async () => {
  for (const scheme of ['light', 'dark']) {
    const p = await openCard({
      settings: REMOTE,
      answers: { auth_register: { value: { tutorId: 'T-9', name: 'Ann', email: 'ann@example.com' } } },
    });
    if (scheme === 'dark') await p.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    const check = async (pane) => {
      assert.equal(await visiblePane(p), `${pane}|${pane}`);
      assert.deepEqual(await env.axe(p.page), [], `${pane} ${scheme}`);
      await env.shot(p.page, `auth-${pane}-${scheme}`);
    };
    await p.page.evaluate(() => window.KAVRO_HOST.openAuth('login'));
    await check('login');
    await p.page.click('#auth-signup');
    await check('reg1');
    await fillStep1(p, { invite: 'kav-ro' });
    await p.page.click('#reg-next');
    await p.settle();
    await p.page.click('#reg-subjects label:has(input[value="math"])');
    await check('reg2');
    await p.page.click('#reg-next2');
    await p.page.check('#reg-terms');
    await check('reg3');
    await p.page.check('#reg-pd');
    await p.page.click('#reg-submit');
    const captcha = await (await p.page.$('#captcha-frame')).contentFrame();
    await captcha.waitForFunction(() => typeof window.post === 'function');
    await check('captcha');
    await captcha.evaluate(() => window.post({ source: 'kavro-captcha', type: 'token', token: 't' }));
    await p.page.waitForFunction(() => document.getElementById('auth-card').dataset.mode === 'sent');
    await check('sent');
    await p.finish();
  }
});
