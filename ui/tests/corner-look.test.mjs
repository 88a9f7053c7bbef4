// The corner card's look: the theme shared with the main page, accessibility in both themes, and
// screenshots of its states for a person to look at (build/ui-shots/corner-*.png).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';
import { openCorner, openCornerBeside, views } from './support/corner.mjs';

const env = useBrowser();
const LIGHT_TEXT = 'rgb(250, 248, 245)';

const colours = (page) => page.evaluate(() => {
  const css = (el, prop) => getComputedStyle(el)[prop];
  const button = document.querySelector('#buttons .primary');
  return {
    theme: document.documentElement.dataset.theme,
    scheme: css(document.documentElement, 'colorScheme'),
    card: css(document.getElementById('card'), 'backgroundColor'),
    body: css(document.body, 'backgroundColor'),
    primaryText: button && css(button, 'color'),
  };
});

test('a theme switch in the main window re-colours the card at once', async () => {
  const main = await env.open();
  const corner = await openCornerBeside(env, main, { view: views.late('Anna') });
  let look = await colours(corner.page);
  assert.deepEqual(look, { theme: 'light', scheme: 'light', card: 'rgb(255, 255, 255)', body: 'rgba(0, 0, 0, 0)', primaryText: LIGHT_TEXT });
  // The main page's theme control stores the choice and paints itself; the card follows from storage.
  await main.page.evaluate(() => {
    localStorage.setItem('kavro-theme', 'dark');
    document.documentElement.setAttribute('data-theme', 'dark');
  });
  await corner.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  look = await colours(corner.page);
  assert.deepEqual(look, { theme: 'dark', scheme: 'dark', card: 'rgb(30, 33, 30)', body: 'rgba(0, 0, 0, 0)', primaryText: LIGHT_TEXT });
  await main.page.evaluate(() => localStorage.setItem('kavro-theme', 'light'));
  await corner.page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await main.page.evaluate(() => localStorage.clear());
  await corner.page.waitForTimeout(50);
  assert.equal((await colours(corner.page)).theme, 'light');
  assert.deepEqual(corner.problems, []);
  await main.finish();
});

test('the theme follows the system while the stored choice is "system"', async () => {
  const c = await openCorner(env, { view: views.late(), storage: { 'kavro-theme': 'system' }, colorScheme: 'light' });
  assert.equal((await colours(c.page)).theme, 'light');
  await c.page.emulateMedia({ colorScheme: 'dark' });
  await c.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await c.page.emulateMedia({ colorScheme: 'light' });
  await c.page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await c.finish();

  // Storage that cannot be read leaves the theme alone and breaks nothing.
  const off = await openCorner(env, { view: views.late(), storageThrows: true, colorScheme: 'dark' });
  await off.page.emulateMedia({ colorScheme: 'light' });
  await off.settle();
  assert.equal((await off.read()).theme, 'light');
  assert.equal((await off.read()).card, true);
  await off.finish();
});

const STATES = [
  ['start', views.late('Anna Petrova', 30), null],
  ['soon', views.soon('Anna Petrova', 95), null],
  ['recording', views.recording({ student: 'Anna Petrova', elapsedSec: 1934 }), null],
  ['handoff', views.recording({ student: 'Anna Petrova', elapsedSec: 3540, remainingSec: 60, next: views.next('Boris Ivanov-Sokolovsky', 75) }), null],
  ['overtime', views.recording({ student: 'Anna Petrova', elapsedSec: 3720, overtime: true, remainingSec: 0 }), null],
  ['error', views.late('Anna Petrova', 200), 'email_not_verified'],
  ['collapsed', views.recording({ student: 'Anna Petrova', elapsedSec: 600, remainingSec: 2400 }), 'collapse'],
];

for (const theme of ['light', 'dark']) {
  test(`the card's states in the ${theme} theme: no accessibility findings, screenshots`, async () => {
    for (const language of ['en', 'ru', 'pt-BR']) {
      for (const [name, view, act] of STATES) {
        // No fake clock: axe waits on real timers.
        const c = await openCorner(env, {
          view,
          language,
          storage: { 'kavro-theme': theme },
          answers: { calendar_start: { error: act ?? 'busy' } },
        });
        await c.page.evaluate(() => document.fonts.ready);
        await c.settle();
        await c.fit();
        if (act === 'collapse') await c.page.click('#collapse-btn');
        else if (act) await c.page.click('#buttons [data-action="start"]');
        await c.settle();
        await c.fit();
        const card = await c.read();
        assert.equal(card.theme, theme);
        if (act === 'collapse') assert.equal(card.restore.shown, true);
        else if (act) assert.equal(card.line2.classes.includes('error'), true);
        // Nothing spills out of the window: every part of the card lies inside it.
        const spill = await c.page.evaluate(() => {
          const inside = [...document.querySelectorAll('#card:not(.slid-away) *, #restore-tab:not(.hidden)')]
            .filter((el) => el.offsetParent !== null)
            .filter((el) => { const r = el.getBoundingClientRect(); return r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5; });
          return inside.map((el) => el.id || el.className);
        });
        assert.deepEqual(spill, [], `${theme} ${language} ${name}`);
        assert.deepEqual(await env.axe(c.page), [], `${theme} ${language} ${name}`);
        if (language !== 'pt-BR' || name === 'handoff') await c.shot(`corner-${theme}-${language}-${name}`);
        await c.finish();
      }
    }
  });
}
