// The page as the window's title bar and hit area: rectangle syncs, overlay classes, drag and zoom,
// one main panel at a time, presses on the dimmed area and the keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bootAnswers, LINUX } from './support/browser.mjs';

const env = useBrowser();
const NOW = new Date('2026-03-10T09:00:00Z').getTime();

async function openPage() {
  const p = await env.open({ clock: NOW });
  await p.settle();
  await p.clearCalls();
  return p;
}

const syncs = async (p) => (await p.calls('update_hit_rects')).map((c) => c.args);
const show = (p, id) => p.page.evaluate((i) => document.getElementById(i).classList.remove('hidden'), id);
const hide = (p, id) => p.page.evaluate((i) => document.getElementById(i).classList.add('hidden'), id);
const open = (p, id) => p.page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);

// Stand-ins for the done buttons of panels built elsewhere: each closes its own scrim.
async function addDoneButtons(p) {
  await p.page.evaluate(() => {
    window.__pressed = [];
    for (const [card, id, scrim] of [['calendar-card', 'cal-done-btn', 'calendar-scrim'], ['reports-card', 'rep-done-btn', 'reports-scrim'],
      ['support-card', 'support-close-btn', 'support-scrim']]) {
      // A panel that has its own done button keeps it; the press is recorded all the same.
      const own = document.getElementById(id);
      const b = own || document.createElement('button');
      b.addEventListener('click', () => {
        window.__pressed.push(id);
        document.getElementById(scrim).classList.add('hidden');
      });
      if (own) continue;
      b.type = 'button';
      b.id = id;
      b.textContent = 'Done';
      document.getElementById(card).appendChild(b);
    }
  });
}

test('a burst of changes sends one sync, whichever of frame and timer comes first', async () => {
  const p = await openPage();
  await p.page.evaluate(() => { for (let i = 0; i < 10; i++) window.KAVRO_HOST.scheduleHitRectsSync(); });
  await p.page.clock.runFor(500);
  assert.equal((await syncs(p)).length, 1);
  // Frames held back (a window in the background): the timer alone sends it, once.
  await p.page.evaluate(() => { window.requestAnimationFrame = () => 0; window.KAVRO_HOST.scheduleHitRectsSync(); });
  await p.page.clock.runFor(79);
  assert.equal((await syncs(p)).length, 1);
  await p.page.clock.runFor(2);
  assert.equal((await syncs(p)).length, 2);
  await p.page.clock.runFor(500);
  assert.equal((await syncs(p)).length, 2);
  await p.finish();
});

test('rectangles: toolbar, menu and panel in this order; forced interactive while an overlay is open', async () => {
  const p = await openPage();
  const last = async () => (await syncs(p)).at(-1);
  await p.page.click('#lang-btn');
  await p.page.clock.runFor(100);
  let sync = await last();
  const boxes = await p.page.evaluate(() => ['toolbar', 'lang-menu', 'panel'].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }));
  assert.deepEqual(sync, { rects: boxes, forceInteractive: false });
  assert.equal(await p.page.getAttribute('#lang-btn', 'aria-expanded'), 'true');
  await p.page.click('#lang-btn');
  await p.page.clock.runFor(100);
  sync = await last();
  assert.deepEqual(sync.rects, [boxes[0], boxes[2]]);

  await show(p, 'settings-scrim');
  await p.page.evaluate(() => window.KAVRO_HOST.scheduleHitRectsSync());
  await p.page.clock.runFor(100);
  assert.equal((await last()).forceInteractive, true);
  assert.equal(await p.page.evaluate(() => document.body.className), 'modal-active');
  await hide(p, 'settings-scrim');
  await p.page.evaluate(() => window.KAVRO_HOST.scheduleHitRectsSync());
  await p.page.clock.runFor(100);
  assert.equal((await last()).forceInteractive, false);
  await p.finish();
});

test('overlay classes: gates and the tour', async () => {
  const p = await openPage();
  const classes = async () => p.page.evaluate(() => { window.KAVRO_HOST.syncModalActiveState(); return [...document.body.classList].sort(); });
  await show(p, 'onboard-scrim');
  assert.deepEqual(await classes(), ['gated', 'modal-active']);
  await hide(p, 'onboard-scrim');
  await show(p, 'tour');
  assert.deepEqual(await classes(), ['gated', 'modal-active', 'touring']);
  await hide(p, 'tour');
  await show(p, 'consent-scrim');
  assert.deepEqual(await classes(), ['modal-active']);
  await hide(p, 'consent-scrim');
  assert.deepEqual(await classes(), []);
  await p.finish();
});

test('the toolbar and the tour strip move and zoom the window', async () => {
  const p = await openPage();
  const press = (selector, init) => p.page.evaluate(([s, i]) => {
    const ev = new MouseEvent('mousedown', { bubbles: true, cancelable: true, ...i });
    document.querySelector(s).dispatchEvent(ev);
    return ev.defaultPrevented;
  }, [selector, init]);
  const windowCalls = async () => (await p.calls()).filter((c) => ['start_window_drag', 'toggle_maximize'].includes(c.cmd)).map((c) => c.cmd);
  const cases = [
    ['.tb-spacer', { button: 2, detail: 1 }, [], false],
    ['#settings-btn', { button: 0, detail: 1 }, [], false],
    ['#lang-menu button', { button: 0, detail: 1 }, [], false],
    ['.tb-spacer', { button: 0, detail: 1 }, ['start_window_drag'], true],
    ['.tb-spacer', { button: 0, detail: 2 }, ['toggle_maximize'], true],
    ['.tb-spacer', { button: 0, detail: 3 }, ['start_window_drag'], true],
    ['#toolbar', { button: 0, detail: 1 }, ['start_window_drag'], true],
    ['#tour-drag', { button: 0, detail: 2 }, ['toggle_maximize'], true],
  ];
  for (const [selector, init, expected, prevented] of cases) {
    await p.clearCalls();
    assert.equal(await press(selector, init), prevented, `${selector} ${JSON.stringify(init)}`);
    assert.deepEqual(await windowCalls(), expected, `${selector} ${JSON.stringify(init)}`);
  }
  // Failures of the window commands are not the tutor's to see.
  await p.answer('start_window_drag', { error: 'no window' });
  await press('.tb-spacer', { button: 0, detail: 1 });
  await p.settle();
  await p.finish();
});

test('the toolbar keeps room for window buttons only where they sit in it (macOS); Linux and Windows have the system title bar', async () => {
  for (const [platform, left] of [['linux', 12], ['windows', 12], ['macos', 90]]) {
    const p = await env.open({ answers: bootAnswers({ get_platform_info: { value: { ...LINUX, platform } } }) });
    await p.settle();
    const seen = await p.page.evaluate(() => ({
      first: document.getElementById('lang-btn').getBoundingClientRect().left,
      top: document.getElementById('toolbar').getBoundingClientRect().top,
    }));
    assert.deepEqual(seen, { first: left, top: 0 }, platform);
    await p.finish();
  }
});

test('one main panel at a time; a press on the dimmed area closes a panel, a press on its card does not', async () => {
  const p = await openPage();
  await addDoneButtons(p);
  await show(p, 'settings-scrim');
  await p.page.evaluate(() => window.KAVRO_HOST.beforePanelOpen('calendar'));
  assert.equal(await open(p, 'settings-scrim'), false);

  await show(p, 'reports-scrim');
  await show(p, 'calendar-scrim');
  await p.page.click('#lang-btn');
  await p.page.evaluate(() => window.KAVRO_HOST.beforePanelOpen('settings'));
  assert.deepEqual((await p.page.evaluate(() => window.__pressed)).sort(), ['cal-done-btn', 'rep-done-btn']);
  assert.equal(await open(p, 'lang-menu'), false);

  await show(p, 'calendar-scrim');
  await p.page.mouse.click(30, 600);
  assert.equal(await open(p, 'calendar-scrim'), false, 'the dimmed area closes it');
  await show(p, 'calendar-scrim');
  await p.page.dispatchEvent('#calendar-card', 'pointerdown');
  assert.equal(await open(p, 'calendar-scrim'), true, 'the card does not');
  await p.finish();
});

test('Escape closes the topmost thing it may close, and Control+"," is the settings key outside gates', async () => {
  const p = await openPage();
  await addDoneButtons(p);
  const escape = async () => { await p.page.keyboard.press('Escape'); };

  await p.page.click('#lang-btn');
  await show(p, 'settings-scrim');
  await escape();
  assert.equal(await open(p, 'lang-menu'), false);
  assert.equal(await open(p, 'settings-scrim'), true, 'the menu goes first');
  await escape();
  assert.equal(await open(p, 'settings-scrim'), false);

  // The consent dialog over the calendar: this handler leaves both alone.
  await show(p, 'calendar-scrim');
  await show(p, 'consent-scrim');
  await escape();
  assert.equal(await open(p, 'calendar-scrim'), true);
  await hide(p, 'consent-scrim');
  await show(p, 'reports-scrim');
  await escape();
  assert.deepEqual(await p.page.evaluate(() => window.__pressed), ['rep-done-btn']);
  await escape();
  assert.deepEqual(await p.page.evaluate(() => window.__pressed), ['rep-done-btn', 'cal-done-btn']);

  await show(p, 'tour');
  await show(p, 'auth-scrim');
  await escape();
  assert.equal(await open(p, 'tour'), false);
  assert.equal(await open(p, 'auth-scrim'), true);
  await escape();
  assert.equal(await open(p, 'auth-scrim'), false);

  // Onboarding and the language choice stay; the interrupted-lesson and beta dialogs are put off
  // as by their "later" buttons.
  for (const [id, stays] of [['onboard-scrim', true], ['lang-scrim', true], ['interrupted-scrim', false], ['beta-scrim', false]]) {
    await show(p, id);
    await escape();
    assert.equal(await open(p, id), stays, id);
    await hide(p, id);
  }

  await show(p, 'settings-scrim');
  await show(p, 'onboard-scrim');
  await p.page.keyboard.press('Control+Comma');
  assert.equal(await open(p, 'settings-scrim'), true, 'a gate keeps Control+"," from acting');
  await hide(p, 'onboard-scrim');
  await p.page.keyboard.press('Control+Comma');
  assert.equal(await open(p, 'settings-scrim'), false);
  await p.finish();
});
