// The corner page in the page-test rig: views as the native calendar pushes them, the page opened
// alone (320 px wide, like its window) or beside the main page, and a reading of what the card shows.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { animationsDone, installFakeShell, SHOTS_DIR } from './browser.mjs';

export const CORNER_WIDTH = 320;
export const CORNER_HEIGHT = 84;

const row = (appointmentId, student, phase, extra = {}) => ({ appointmentId, student, phase, ...extra });

export const views = {
  hidden: () => ({ kind: 'hidden' }),
  late: (student = 'Anna', lateSec = 0, id = 'ap-1') => ({ kind: 'start', row: row(id, student, { kind: 'late', lateSec }) }),
  soon: (student = 'Anna', inSec = 90, id = 'ap-1') => ({ kind: 'start', row: row(id, student, { kind: 'soon', inSec }) }),
  // A running lesson; `next` is a row or null.
  recording: ({ student = 'Anna', elapsedSec = 65, remainingSec = 1800, overtime = false, next = null } = {}) => ({
    kind: 'recording',
    current: student === null
      ? row(null, null, { kind: 'running', elapsedSec })
      : row('ap-1', student, { kind: overtime ? 'overtime' : 'running', elapsedSec }, { remainingSec }),
    next,
  }),
  next: (student = 'Boris', inSec = 600, id = 'ap-2') => row(id, student, { kind: 'soon', inSec }),
};

export const payload = (view, language = 'en') => ({ language, view });

// Everything the card shows, read in one go.
export function readCard(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (el) => !el.classList.contains('hidden');
    const line = (el) => ({ shown: shown(el), text: el.textContent, title: el.getAttribute('title'), classes: [...el.classList].filter((c) => c !== 'line' && c !== 'hidden').sort() });
    return {
      lang: document.documentElement.lang,
      theme: document.documentElement.dataset.theme,
      card: shown($('card')),
      slidAway: $('card').classList.contains('slid-away'),
      line1: line($('line-1')),
      line2: line($('line-2')),
      buttons: [...$('buttons').children].map((b) => ({
        action: b.dataset.action, role: b.className, text: b.textContent, title: b.title, disabled: b.disabled, type: b.type,
      })),
      skip: { shown: shown($('skip-btn')), disabled: $('skip-btn').disabled, title: $('skip-btn').title, label: $('skip-btn').getAttribute('aria-label') },
      collapse: { title: $('collapse-btn').title, label: $('collapse-btn').getAttribute('aria-label') },
      restore: { shown: shown($('restore-tab')), recording: $('restore-tab').classList.contains('recording'), label: $('restore-tab').getAttribute('aria-label') },
    };
  });
}

// Opens the corner page alone. options: view (the first read's view), language, answers, clock,
// storage, colorScheme, noShell, and the rest as `env.open` takes them.
export async function openCorner(env, options = {}) {
  const first = options.view === undefined ? null : payload(options.view, options.language ?? 'en');
  const handle = await env.open({
    width: CORNER_WIDTH,
    height: CORNER_HEIGHT,
    path: '/corner.html',
    ready: 'KAVRO_CALENDAR_STATE',
    ...options,
    answers: { corner_get_view: { value: first ?? payload(views.hidden(), 'ru') }, ...(options.answers ?? {}) },
  });
  return withCornerHelpers(handle);
}

function withCornerHelpers(handle) {
  const { page } = handle;
  handle.read = () => readCard(page);
  // Pushes a view and, like the native side, sizes the window to the height the page reports.
  handle.view = async (view, language = 'en') => {
    await handle.emit('corner:view', payload(view, language));
    await handle.settle();
    await handle.fit();
  };
  handle.heights = async () => (await handle.calls('corner_resize')).map((c) => c.args.height);
  // Sizes the page as the native side sizes the window: to the last reported height, within 48..240.
  handle.fit = async () => {
    const heights = await handle.heights();
    const height = Math.min(240, Math.max(48, heights.length ? heights[heights.length - 1] : CORNER_HEIGHT));
    await page.setViewportSize({ width: CORNER_WIDTH, height });
    await handle.settle();
    return height;
  };
  handle.shot = async (name) => {
    await animationsDone(page);
    mkdirSync(SHOTS_DIR, { recursive: true });
    await page.screenshot({ path: join(SHOTS_DIR, `${name}.png`), omitBackground: true });
  };
  return handle;
}

// Opens the corner page as a second page of `main`'s browser context, so both share storage.
export async function openCornerBeside(env, main, options = {}) {
  const page = await main.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  await page.setViewportSize({ width: CORNER_WIDTH, height: CORNER_HEIGHT });
  await page.addInitScript(installFakeShell, {
    answers: { corner_get_view: { value: payload(options.view ?? views.late(), options.language ?? 'en') } },
  });
  await page.goto(env.server.url + '/corner.html');
  await page.waitForFunction(() => !document.getElementById('card').classList.contains('hidden'));
  return { page, problems, read: () => readCard(page) };
}
