// The corner card in Chromium with the fake shell and a fake clock: drawing the native view, the
// commands one at a time, errors, collapsing, the height report and the window drag.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';
import { openCorner, payload, views } from './support/corner.mjs';

const env = useBrowser();
const CLOCK = '2026-03-10T12:00:00Z';
const open = (options = {}) => openCorner(env, { clock: CLOCK, ...options });

test('start-up: the first read is drawn, the view event is followed, the height is reported', async () => {
  const c = await open({ view: views.late('Anna', 30) });
  await c.settle();
  assert.deepEqual(await c.calls('corner_get_view'), [{ cmd: 'corner_get_view', args: {} }]);
  assert.equal(await c.page.evaluate(() => window.__fakeShell.listening('corner:view')), 1);
  const card = await c.read();
  assert.equal(card.lang, 'en');
  assert.equal(card.card, true);
  assert.deepEqual(card.line1, { shown: true, text: 'Anna · time to start', title: 'Anna · time to start', classes: [] });
  assert.equal(card.line2.shown, false);
  assert.deepEqual(card.buttons, [{ action: 'start', role: 'primary', text: 'Start', title: 'Start', disabled: false, type: 'button' }]);
  assert.deepEqual(card.skip, { shown: true, disabled: false, title: 'Skip this lesson', label: 'Skip this lesson' });
  assert.deepEqual(card.collapse, { title: 'Collapse', label: 'Collapse' });
  assert.equal(card.restore.label, 'Expand');
  const [height, ...more] = await c.heights();
  assert.deepEqual(more, []);
  // A start card, one line and one button, fits the window's first size of 84 px.
  assert.ok(height >= 70 && height <= 84, `${height}`);

  // The language comes with every payload; an empty payload leaves the card as it was.
  await c.view(views.soon('Аня', 61), 'ru-RU');
  assert.equal((await c.read()).lang, 'ru');
  assert.equal((await c.read()).line1.text, 'Аня · через 2 мин');
  await c.emit('corner:view', {});
  await c.emit('corner:view', null);
  await c.settle();
  assert.equal((await c.read()).line1.text, 'Аня · через 2 мин');
  await c.view(views.hidden());
  assert.equal((await c.read()).card, false);
  await c.finish();
});

test('without the shell, or with a failing first read, the card stays hidden until a view comes', async () => {
  const bare = await open({ noShell: true });
  await bare.settle();
  assert.equal((await bare.read()).card, false);
  await bare.finish();

  const failing = await open({ answers: { corner_get_view: { error: 'not ready' } } });
  await failing.settle();
  assert.equal((await failing.read()).card, false);
  assert.deepEqual(await failing.heights(), []);
  await failing.view(views.late());
  assert.equal((await failing.read()).card, true);
  await failing.finish();
});

test('the views as lines, classes and buttons', async () => {
  const c = await open({ view: views.late() });
  const cases = [
    ['recording without a next row', views.recording({ elapsedSec: 3599 }),
      { line1: ['Anna · recording 59:59', ['live']], line2: null, skip: false, buttons: [['finish', 'primary', 'Finish']] }],
    ['recording with a next row', views.recording({ next: views.next('Boris', 61) }),
      { line1: ['Anna · recording 01:05', ['live']], line2: 'Boris · in 2 min', skip: false,
        buttons: [['handoff', 'primary', 'Finish Anna and start Boris'], ['finish', 'secondary', 'Finish only']] }],
    ['a lesson without a slot', views.recording({ student: null, elapsedSec: 3600, next: views.next('Boris') }),
      { line1: ['Lesson without a card · recording 1:00:00', ['live']], line2: 'Boris · in 10 min', skip: false,
        buttons: [['handoff', 'primary', 'Finish and start Boris'], ['finish', 'secondary', 'Finish only']] }],
    ['overtime', views.recording({ overtime: true, remainingSec: 0 }),
      { line1: ['Anna · time is up', ['live', 'over']], line2: null, skip: false, buttons: [['finish', 'primary', 'Finish']] }],
    ['a due lesson without a student', views.late(null, 600),
      { line1: ['Lesson without a card · started 10 min ago', []], line2: null, skip: true, buttons: [['start', 'primary', 'Start']] }],
    ['a start row without an id has no skip', views.late('Anna', 0, null),
      { line1: ['Anna · time to start', []], line2: null, skip: false, buttons: [['start', 'primary', 'Start']] }],
  ];
  for (const [name, view, want] of cases) {
    await c.view(view);
    const card = await c.read();
    assert.deepEqual([card.line1.text, card.line1.classes], want.line1, name);
    assert.equal(card.line2.shown ? card.line2.text : null, want.line2, name);
    assert.equal(card.line2.title, card.line2.text, name);
    assert.equal(card.skip.shown, want.skip, name);
    assert.deepEqual(card.buttons.map((b) => [b.action, b.role, b.text]), want.buttons, name);
    assert.ok(card.buttons.every((b) => b.title === b.text && b.type === 'button'), name);
  }
  await c.finish();
});

test('names and error texts go in as text', async () => {
  const name = '<img src=x onerror="window.__owned=1">Anna';
  const c = await open({
    view: views.recording({ student: name, next: views.next('<b>Boris</b>') }),
    answers: { calendar_handoff: { error: '<i>boom</i>' } },
  });
  await c.settle();
  const card = await c.read();
  assert.equal(card.line1.text, `${name} · recording 01:05`);
  assert.equal(card.buttons[0].text, `Finish ${name} and start <b>Boris</b>`);
  await c.page.click('#buttons [data-action="handoff"]');
  await c.settle();
  assert.equal((await c.read()).line2.text, '<i>boom</i>');
  assert.equal(await c.page.evaluate(() => document.querySelectorAll('#card img, #card b, #card i').length), 0);
  assert.equal(await c.page.evaluate(() => window.__owned), undefined);
  await c.finish();
});

test('presses become commands', async () => {
  const c = await open({ view: views.late('Anna', 0, 'ap-7') });
  await c.settle();
  await c.page.click('#buttons [data-action="start"]');
  await c.settle();
  await c.view(views.recording({ next: views.next('Boris') }));
  await c.page.click('#buttons [data-action="handoff"]');
  await c.settle();
  await c.page.click('#buttons [data-action="finish"]');
  await c.settle();
  await c.view(views.recording());
  await c.page.click('#buttons [data-action="finish"]');
  await c.settle();
  await c.view(views.soon('Boris', 100, 'ap-9'));
  await c.page.click('#skip-btn');
  await c.settle();
  const sent = (await c.calls()).filter((x) => x.cmd.startsWith('calendar_'));
  assert.deepEqual(sent, [
    { cmd: 'calendar_start', args: { appointmentId: 'ap-7' } },
    { cmd: 'calendar_handoff', args: {} },
    { cmd: 'calendar_finish', args: {} },
    { cmd: 'calendar_finish', args: {} },
    { cmd: 'calendar_skip', args: { appointmentId: 'ap-9' } },
  ]);
  await c.finish();
});

test('one command at a time: while one runs the buttons are disabled and a press does nothing', async () => {
  const c = await open({ view: views.late('Anna', 0, 'ap-1'), answers: { calendar_start: { hold: true } } });
  await c.settle();
  await c.page.click('#buttons [data-action="start"]');
  await c.settle();
  let card = await c.read();
  assert.ok(card.buttons.every((b) => b.disabled));
  assert.equal(card.skip.disabled, true);
  // Presses by any route, and a view that rebuilds the buttons meanwhile, send nothing more.
  await c.page.evaluate(() => {
    document.querySelector('#buttons button').click();
    document.getElementById('skip-btn').click();
  });
  await c.view(views.recording({ next: views.next('Boris') }));
  card = await c.read();
  assert.deepEqual(card.buttons.map((b) => [b.action, b.disabled]), [['handoff', true], ['finish', true]]);
  await c.page.evaluate(() => document.querySelectorAll('#buttons button').forEach((b) => b.click()));
  await c.settle();
  assert.deepEqual((await c.calls()).filter((x) => x.cmd.startsWith('calendar_')).map((x) => x.cmd), ['calendar_start']);
  await c.release('calendar_start', { value: null });
  await c.settle();
  card = await c.read();
  assert.ok(card.buttons.every((b) => !b.disabled));
  await c.page.click('#buttons [data-action="finish"]');
  await c.settle();
  assert.deepEqual((await c.calls()).filter((x) => x.cmd.startsWith('calendar_')).map((x) => x.cmd), ['calendar_start', 'calendar_finish']);
  await c.finish();
});

test('an error takes line 2 for 6 s; a second one 4 s later stays its own full 6 s', async () => {
  const c = await open({
    view: views.late('Anna', 0, 'ap-1'),
    answers: { calendar_start: [{ error: 'not_startable' }, { error: 'Session task join error: gone' }] },
  });
  await c.settle();
  await c.page.click('#buttons [data-action="start"]');
  await c.settle();
  let card = await c.read();
  // The start card has one line: the error shows as line 2.
  assert.deepEqual(card.line2, { shown: true, text: 'This lesson can no longer be started.', title: 'This lesson can no longer be started.', classes: ['error'] });
  assert.equal(card.line1.text, 'Anna · time to start');
  await c.page.clock.runFor(4000);
  await c.page.click('#buttons [data-action="start"]');
  await c.settle();
  assert.equal((await c.read()).line2.text, 'Session task join error: gone');
  await c.page.clock.runFor(2500); // 6.5 s after the first error
  assert.equal((await c.read()).line2.text, 'Session task join error: gone');
  await c.page.clock.runFor(3300); // 5.9 s after the second
  assert.equal((await c.read()).line2.shown, true);
  await c.page.clock.runFor(200);
  card = await c.read();
  assert.equal(card.line2.shown, false);
  assert.deepEqual(card.line2.classes, []);

  // On a card with a second line the error takes its place, and the line comes back after.
  await c.answer('calendar_handoff', { error: 'busy' });
  await c.view(views.recording({ next: views.next('Boris') }));
  await c.page.click('#buttons [data-action="handoff"]');
  await c.settle();
  card = await c.read();
  assert.equal(card.line2.text, 'Please wait, the previous action is still running.');
  assert.deepEqual(card.line2.classes, ['error']);
  await c.view(views.recording({ elapsedSec: 66, next: views.next('Boris') }));
  assert.equal((await c.read()).line2.text, 'Please wait, the previous action is still running.');
  await c.page.clock.runFor(6000);
  assert.equal((await c.read()).line2.text, 'Boris · in 10 min');
  // A new command clears the error at once.
  await c.answer('calendar_finish', { hold: true });
  await c.page.click('#buttons [data-action="handoff"]');
  await c.settle();
  assert.equal((await c.read()).line2.classes.includes('error'), true);
  await c.page.clock.runFor(1000);
  await c.page.evaluate(() => document.querySelector('[data-action="finish"]').click());
  await c.settle();
  assert.deepEqual((await c.read()).line2.classes, []);
  await c.release('calendar_finish', { value: null });
  await c.finish();
});

test('"consent_required" hands the start to the main window with the same appointment', async () => {
  const c = await open({
    view: views.late('Anna', 0, 'ap-42'),
    language: 'ru',
    answers: { calendar_start: { error: 'consent_required' }, consent_needed: { error: 'gone' } },
  });
  await c.settle();
  await c.page.click('#buttons [data-action="start"]');
  await c.settle();
  const sent = (await c.calls()).filter((x) => x.cmd === 'calendar_start' || x.cmd === 'consent_needed');
  assert.deepEqual(sent, [
    { cmd: 'calendar_start', args: { appointmentId: 'ap-42' } },
    { cmd: 'consent_needed', args: { appointmentId: 'ap-42' } },
  ]);
  const card = await c.read();
  assert.match(card.line2.text, /^Нужно согласие ученика/);
  assert.equal(card.buttons[0].disabled, false);
  // Other refusals, and the same text from another command, hand nothing over.
  await c.answer('calendar_start', { error: 'student_required' });
  await c.answer('calendar_finish', { error: 'consent_required' });
  await c.page.click('#buttons [data-action="start"]');
  await c.settle();
  await c.view(views.recording());
  await c.page.click('#buttons [data-action="finish"]');
  await c.settle();
  assert.equal((await c.calls('consent_needed')).length, 1);
  await c.finish();
});

test('collapsing, and the card coming back when the tutor is needed', async () => {
  const c = await open({ view: views.recording({ remainingSec: 121 }) });
  await c.settle();
  await c.page.click('#collapse-btn');
  await c.settle();
  let card = await c.read();
  assert.deepEqual([card.slidAway, card.restore.shown, card.restore.recording], [true, true, true]);
  // Sized to the tab: the last report is the tab's own height.
  const tab = await c.page.evaluate(() => Math.ceil(document.getElementById('restore-tab').getBoundingClientRect().height));
  assert.equal((await c.heights()).at(-1), tab);

  const stays = [
    ['121 s left', views.recording({ remainingSec: 121, elapsedSec: 70 })],
    ['no slot', views.recording({ student: null, elapsedSec: 5000 })],
    ['the next lesson 121 s ahead', views.recording({ remainingSec: 900, next: views.next('Boris', 121) })],
  ];
  for (const [name, view] of stays) {
    await c.view(view);
    assert.equal((await c.read()).slidAway, true, name);
  }
  const returns = [
    ['120 s left', views.recording({ remainingSec: 120 })],
    ['overtime', views.recording({ overtime: true, remainingSec: 0 })],
    ['the next lesson 120 s ahead', views.recording({ remainingSec: 900, next: views.next('Boris', 120) })],
    ['a due lesson', views.late('Boris', 0)],
    ['a lesson 120 s ahead', views.soon('Boris', 120)],
  ];
  await c.page.click('#restore-tab');
  for (const [name, view] of returns) {
    await c.view(views.recording({ remainingSec: 900 }));
    await c.page.click('#collapse-btn');
    await c.settle();
    assert.equal((await c.read()).slidAway, true, name);
    await c.view(view);
    card = await c.read();
    assert.deepEqual([card.slidAway, card.restore.shown, card.card], [false, false, true], name);
  }
  // On a start card a collapse is undone in the same drawing.
  await c.page.click('#collapse-btn');
  await c.settle();
  assert.equal((await c.read()).slidAway, false);
  // The tab brings the card back; neither press reaches the card or sends a command.
  await c.view(views.recording({ remainingSec: 900 }));
  await c.page.click('#collapse-btn');
  await c.settle();
  await c.page.click('#restore-tab');
  await c.settle();
  card = await c.read();
  assert.deepEqual([card.slidAway, card.restore.shown], [false, false]);
  assert.deepEqual((await c.calls()).filter((x) => x.cmd.startsWith('calendar_') || x.cmd === 'start_window_drag'), []);
  await c.finish();
});

test('the height is reported only when it changes by 2 px or more', async () => {
  const c = await open({ view: views.late() });
  await c.settle();
  const [base] = await c.heights();
  const pad = async (px) => {
    await c.page.evaluate((p) => { document.getElementById('card').style.paddingBottom = `${p}px`; }, px);
    await c.view(views.late('Anna', 10));
  };
  await pad(12); // +1
  await pad(11);
  await pad(12);
  assert.deepEqual(await c.heights(), [base]);
  await pad(13); // +2
  assert.deepEqual(await c.heights(), [base, base + 2]);
  await pad(12); // -1 from the last report
  assert.deepEqual(await c.heights(), [base, base + 2]);
  // A taller card reports its height even when the window is smaller or larger than it.
  await c.view(views.recording({ next: views.next('Boris') }));
  const tall = (await c.heights()).at(-1);
  assert.ok(tall > base + 30, `${tall}`);
  assert.equal(await c.page.evaluate(() => window.innerHeight), tall);
  await c.view(views.late('Anna', 20));
  assert.equal((await c.heights()).at(-1), base + 1, 'the card shrinks back although it fills the window');
  await c.finish();
});

test('a press outside the buttons drags the window; a press on any button never does', async () => {
  const c = await open({ view: views.late() });
  await c.settle();
  const press = async (x, y, button = 'left') => {
    await c.page.mouse.move(x, y);
    await c.page.mouse.down({ button });
    await c.page.mouse.up({ button });
    await c.settle();
  };
  const centre = (selector) => c.page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  }, selector);
  await c.answer('calendar_start', { hold: true });
  for (const selector of ['#buttons button', '#skip-btn', '#collapse-btn']) await press(...await centre(selector));
  assert.deepEqual(await c.calls('start_window_drag'), []);
  await press(...await centre('#line-1'));
  await press(20, 80, 'right');
  assert.deepEqual(await c.calls('start_window_drag'), [{ cmd: 'start_window_drag', args: {} }]);
  await c.release('calendar_start', { value: null });
  await c.view(views.recording({ remainingSec: 900 }));
  await c.page.click('#collapse-btn');
  await c.settle();
  await press(...await centre('#restore-tab'));
  assert.equal((await c.calls('start_window_drag')).length, 1);
  await c.finish();
});

test('a running clock redraws only what changed and keeps the button elements', async () => {
  const c = await open({ view: views.recording({ elapsedSec: 100, next: views.next('Boris', 300) }) });
  await c.settle();
  await c.fit();
  await c.page.evaluate(() => {
    window.__kept = [...document.querySelectorAll('#buttons button')];
    window.__changes = [];
    new MutationObserver((list) => {
      for (const m of list) {
        const el = m.target.nodeType === 3 ? m.target.parentElement : m.target;
        window.__changes.push(`${m.type} ${el.id || el.dataset.action || el.tagName}${m.attributeName ? ` ${m.attributeName}` : ''}`);
      }
    }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const heights = (await c.heights()).length;
  let clicked = 0;
  for (let s = 1; s <= 5; s++) {
    await c.emit('corner:view', payload(views.recording({ elapsedSec: 100 + s, remainingSec: 1800 - s, next: views.next('Boris', 300) })));
    await c.page.clock.runFor(1000);
    // A press that spans a redraw still lands on the element it started on.
    if (s === 3) {
      await c.page.mouse.move(...await c.page.evaluate(() => {
        const r = document.querySelector('[data-action="finish"]').getBoundingClientRect();
        return [r.x + 20, r.y + 5];
      }));
      await c.page.mouse.down();
      await c.emit('corner:view', payload(views.recording({ elapsedSec: 103, remainingSec: 1797, next: views.next('Boris', 300) })));
      await c.page.mouse.up();
      await c.settle();
      clicked = (await c.calls('calendar_finish')).length;
      await c.page.evaluate(() => { window.__changes.length = 0; });
    }
  }
  assert.equal(clicked, 1);
  const changes = await c.page.evaluate(() => window.__changes);
  // The two seconds after the press: the first line's text and tooltip, nothing else.
  assert.deepEqual([...new Set(changes)].sort(), ['attributes line-1 title', 'characterData line-1']);
  assert.equal(await c.page.evaluate(() => {
    const now = [...document.querySelectorAll('#buttons button')];
    return now.length === window.__kept.length && now.every((b, i) => b === window.__kept[i]);
  }), true);
  assert.equal((await c.heights()).length, heights);
  await c.finish();
});
