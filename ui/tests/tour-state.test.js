'use strict';
// The guided tour's rules: its steps and where its card goes beside the lit part of the window.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { tourSteps, placeTourCard } = require('../tutor-state.js');

test('five steps without the test student, six with it', () => {
  const five = ['top', 'calendar', 'notes', 'cornerStart', 'cornerEnd'];
  assert.deepEqual(tourSteps({ demo: false }), five);
  assert.deepEqual(tourSteps(undefined), five);
  assert.deepEqual(tourSteps({ demo: 'yes' }), five);
  assert.deepEqual(tourSteps({ demo: true }), ['top', 'calendar', 'demo', 'notes', 'cornerStart', 'cornerEnd']);
  const a = tourSteps({ demo: true });
  a.pop();
  assert.equal(tourSteps({ demo: true }).length, 6, 'a fresh list each time');
});

test('the card goes below, right, left or above its target, else inside it; always within the window', () => {
  const view = { width: 980, height: 640 };
  const card = { width: 330, height: 200 };
  const box = (left, top, right, bottom) => ({ left, top, right, bottom, width: right - left, height: bottom - top });
  const cases = [
    // label, target, expected {left, top, side}
    ['toolbar buttons at the top right: below, pulled in from the right edge', box(800, 8, 900, 36), { left: 638, top: 50, side: 'below' }],
    ['room below exactly as tall as the card', box(100, 100, 200, 414), { left: 100, top: 428, side: 'below' }],
    ['one pixel short below: right', box(100, 100, 200, 415), { left: 214, top: 100, side: 'right' }],
    ['a tall left column: right of it', box(20, 100, 300, 630), { left: 314, top: 100, side: 'right' }],
    ['near the bottom-right corner: left of it, pulled up', box(700, 520, 960, 620), { left: 356, top: 428, side: 'left' }],
    ['a wide strip at the bottom: above', box(20, 500, 960, 620), { left: 20, top: 286, side: 'above' }],
    ['a whole column: inside its bottom-right corner', box(12, 50, 968, 628), { left: 622, top: 412, side: 'inside' }],
    ['fractions are rounded', box(100.4, 10.2, 200.6, 40.7), { left: 100, top: 55, side: 'below' }],
  ];
  for (const [label, target, expected] of cases) {
    const got = placeTourCard(target, card, view, 14);
    assert.deepEqual(got, expected, label);
    assert.ok(got.left >= 12 && got.left + card.width <= view.width - 12, `${label}: inside horizontally`);
    assert.ok(got.top >= 12 && got.top + card.height <= view.height - 12, `${label}: inside vertically`);
  }
  // A target given by its box alone (no right and bottom) is read the same way.
  assert.deepEqual(placeTourCard({ left: 800, top: 8, width: 100, height: 28 }, card, view, 14), { left: 638, top: 50, side: 'below' });
});

test('a window smaller than the card: the top-left margin wins', () => {
  const got = placeTourCard({ left: 0, top: 0, right: 300, bottom: 150 }, { width: 330, height: 200 }, { width: 300, height: 150 }, 14);
  assert.deepEqual(got, { left: 12, top: 12, side: 'inside' });
  assert.deepEqual(placeTourCard(null, null, null, undefined), { left: 12, top: 12, side: 'inside' });
});
