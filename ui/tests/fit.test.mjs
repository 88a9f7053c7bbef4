// Every card and tab at the window's first size (980 x 640) and at its smallest (900 x 560): no
// control is cut off or out of reach (a card taller than the window scrolls inside itself), in each
// language at the smallest size; screenshots of each.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bootAnswers, SIGNED_IN, LINUX } from './support/browser.mjs';
import { row, calRoutes } from './support/calendar.mjs';
import { WINDOW_SIZES, cutControls } from './support/fit.mjs';

const require = createRequire(import.meta.url);
const BETA = require('../beta-state.js');
const env = useBrowser();
const NOW = Date.parse('2026-03-10T09:00:00Z');
const LANGS = ['en', 'es', 'pt-BR', 'ru'];
const ok = (body) => ({ value: { status: 200, body } });
const SIGNED_OUT = { ...SIGNED_IN, serverUrl: '', authToken: '', accountTutorId: '' };
const FRESH = { ...SIGNED_OUT, accountEmail: '', onboarded: false, languageConfirmed: false };
const LONG = 'Consent text. '.repeat(80);

const routes = (more = {}) => calRoutes({
  rows: [row('a1', 's2', 10, '11:00', '12:00'), row('a2', 's1', 10, '14:00', '15:00', { status: 'missed' })],
  students: [{ id: 's1', name: 'Anna', consentActive: true }, { id: 's2', name: 'Boris', consentActive: false }],
  more: {
    '/api/v1/students/s2/consent-template': ok({ version: 'v1', checkboxText: 'The parent agreed in writing to the recording.', message: LONG }),
    '/api/v1/sessions/interrupted': ok({ lessons: [] }),
    '/api/v1/beta/': ok({}),
    '/api/v1/beta/me': ok({ participant: true, pendingSurvey: 1, recordedMinutes: 10, requiredMinutes: 600,
      surveys: [{ no: 1, completedAt: null, available: true, url: `${BETA.FORMS_PREFIX}week-1` }] }),
    ...more,
  },
});
const answers = (settings, more = {}) => bootAnswers({
  get_settings: { value: settings },
  get_platform_info: { value: { ...LINUX, localConsoleSession: true } },
  calendar_api: routes(),
  list_devices: { value: { inputs: [{ id: 'alsa_input.usb', label: 'USB microphone with a rather long device name' }],
    outputs: [{ id: 'alsa_output.speakers', label: 'Speakers' }] } },
  get_permissions_status: { value: { mic: 'denied', screen: 'denied' } },
  get_autostart: { value: false },
  update_settings: { value: settings },
  audio_check_start: { value: { tutorDevice: 'alsa_input.usb', studentEngine: 'pulse-monitor', outputIsBluetooth: false, warnings: [] } },
  interrupted_recordings: { value: { ready: [], uploading: [] } },
  referrals_status: { value: { status: 'ok', summary: { code: 'ann7k2', earnedMinutes: 125, referrals: [{ name: 'Bea', minutes: 600 }, { name: 'Carl', minutes: 45 }] } } },
  ...more,
});

const click = async (p, selector) => {
  await p.page.click(selector);
  await p.settle();
};

// Each state: how to reach it from a fresh page, and the card to judge.
const STATES = [
  { name: 'settings-account-in', card: '#settings-card', go: (p) => click(p, '#settings-btn') },
  {
    name: 'settings-account-out', settings: SIGNED_OUT, card: '#settings-card',
    go: async (p) => { await click(p, '#auth-later'); await click(p, '#settings-btn'); },
  },
  {
    name: 'settings-audio-two-hints', card: '#settings-card',
    go: async (p) => {
      await click(p, '#settings-btn');
      await click(p, '#tab-btn-audio');
      // Neither channel opened: both lines carry their longest hint.
      await p.emit('audio-check-level', { tutor: 0, student: 0, tutorOpen: false, studentOpen: false, studentReceiving: false });
      await p.page.clock.runFor(3500);
      await p.settle();
      const lines = await p.page.$$eval('#sound-check .sc-status', (l) => l.map((n) => n.textContent));
      assert.ok(lines.every((t) => t.length > 20), `two hint lines: ${lines}`);
    },
  },
  { name: 'settings-view', card: '#settings-card', go: async (p) => { await click(p, '#settings-btn'); await click(p, '#tab-btn-view'); } },
  { name: 'settings-partner', card: '#settings-card', go: async (p) => { await click(p, '#settings-btn'); await click(p, '#tab-btn-partner'); } },
  {
    name: 'support', card: '#support-card',
    go: async (p) => {
      await click(p, '#support-btn');
      await click(p, '#support-send-btn');
    },
  },
  {
    name: 'consent', card: '#consent-card',
    go: async (p) => {
      await p.page.evaluate(() => { window.KAVRO_TUTOR_UI.openConsent({ id: 's2', name: 'Boris', consentActive: false }); });
      await p.settle();
      await p.page.evaluate(() => { document.querySelector('.consent-preview').open = true; });
    },
  },
  {
    name: 'interrupted', card: '#interrupted-card',
    more: {
      calendar_api: routes({ '/api/v1/sessions/interrupted': ok({ lessons: [
        { lessonId: 'm1', studentName: 'Boris', lessonContext: 'Quadratic equations', startedAt: '2026-03-09T15:30:00Z', recordedSec: 1900 },
        { lessonId: 'm2', studentName: 'Anna', lessonContext: '', startedAt: '2026-03-09T17:30:00Z', recordedSec: 200, tooShort: true }] }) }),
    },
    go: async (p) => {
      await p.page.clock.runFor(4200);
      await p.settle();
    },
  },
  {
    name: 'beta', card: '#beta-card',
    go: async (p) => {
      await p.page.clock.runFor(8200);
      await p.settle();
    },
  },
  {
    name: 'calendar-form', card: '#calendar-card',
    go: async (p) => {
      await click(p, '#calendar-btn');
      await click(p, '#cal-add > summary');
      await p.page.evaluate(() => { document.getElementById('cal-feeds').open = true; });
      await p.settle();
    },
  },
  { name: 'calendar-day', card: '#calendar-card', go: async (p) => { await click(p, '#calendar-btn'); await click(p, '#cal-view-day'); } },
  { name: 'notes', card: '#reports-card', go: (p) => click(p, '#reports-btn') },
  { name: 'onboarding-language', settings: FRESH, card: '#onboard-card', go: async () => {} },
  { name: 'onboarding-welcome', settings: FRESH, card: '#onboard-card', go: (p) => click(p, '#ob-next-btn') },
  {
    name: 'onboarding-permissions', settings: FRESH, card: '#onboard-card',
    go: async (p) => { await click(p, '#ob-next-btn'); await click(p, '#ob-next-btn'); },
  },
  {
    name: 'onboarding-sound', settings: FRESH, card: '#onboard-card',
    go: async (p) => { await click(p, '#ob-next-btn'); await click(p, '#ob-next-btn'); await click(p, '#ob-next-btn'); },
  },
  { name: 'language-screen', settings: { ...SIGNED_IN, languageConfirmed: false }, card: '#lang-card', go: async () => {} },
  {
    // A long day: today's list scrolls, and ends after a whole card.
    name: 'dashboard', card: '.dash-left',
    more: { calendar_api: routes({ '/api/v1/appointments': ok(['09', '11', '13', '15', '17'].map((h, i) => row(`d${i}`, i % 2 ? 's1' : 's2', 10, `${h}:00`, `${h}:45`))) }) },
    go: async () => {},
    heights: [568, 576, 584, 592, 600, 608, 616, 624, 632],
    check: (p) => p.page.evaluate(() => {
      const list = document.getElementById('dash-slots-list');
      const box = list.getBoundingClientRect();
      const bottom = box.top + list.clientTop + list.clientHeight;
      // A card may show its top edge under the last whole one, but no line of its text is cut.
      const crossed = (node) => {
        const lines = document.createRange();
        lines.selectNodeContents(node);
        return [...lines.getClientRects()].some((r) => r.height > 0 && r.top < bottom && r.bottom > bottom);
      };
      return [...list.children].filter((c) => {
        const texts = document.createTreeWalker(c, NodeFilter.SHOW_TEXT);
        for (let t = texts.nextNode(); t; t = texts.nextNode()) if (t.nodeValue.trim() && crossed(t)) return true;
        return false;
      }).map((c) => c.textContent);
    }),
  },
];

for (const s of STATES) {
  test(`fits the window: ${s.name}`, async () => {
    const p = await env.open({ clock: NOW, timezoneId: 'UTC', answers: answers({ ...(s.settings ?? SIGNED_IN), language: 'en' }, s.more) });
    await p.settle();
    await s.go(p);
    // The first size in English; the smallest in every language (the longest texts decide), the
    // page repainted in each as the language menu does it.
    for (const lang of LANGS) {
      if (lang !== 'en') await p.page.evaluate((code) => window.KAVRO_HOST.setLanguage(code), lang);
      for (const [width, height] of lang === 'en' ? WINDOW_SIZES : WINDOW_SIZES.slice(1)) {
        await p.page.setViewportSize({ width, height });
        await p.settle();
        await env.shot(p.page, `fit-${s.name}-${lang}-${width}x${height}`);
        assert.deepEqual(await cutControls(p.page, s.card), [], `${s.name} ${lang} ${width}x${height}`);
        if (s.check) assert.deepEqual(await s.check(p), [], `${s.name} ${lang} ${width}x${height}: cut through`);
      }
    }
    // Heights in between move the list's end across the cards.
    for (const height of s.heights ?? []) {
      await p.page.setViewportSize({ width: 900, height });
      await p.settle();
      assert.deepEqual(await s.check(p), [], `${s.name} 900x${height}: cut through`);
    }
    await p.finish();
  });
}

test('fits the window: every step of the guided tour, its card inside the window and the sample card whole', async () => {
  const day = [row('a1', 's2', 10, '09:00', '10:00'), row('a2', 's1', 10, '11:00', '12:00'), row('a3', 's2', 10, '13:00', '14:00'),
    row('a4', 's1', 10, '15:00', '16:00'), row('a5', 's2', 10, '17:00', '18:00')];
  for (const [width, height] of WINDOW_SIZES) {
    const p = await env.open({ clock: NOW, timezoneId: 'UTC', width, height,
      answers: answers(SIGNED_IN, { calendar_api: calRoutes({ rows: day, more: { '/api/v1/lessons': ok([]) } }) }) });
    await p.settle();
    await click(p, '#help-btn');
    for (let step = 0; step < 6; step++) {
      // The card is placed on a frame after the step is painted.
      await p.settle();
      await p.settle();
      const title = await p.page.textContent('#tour-title');
      await env.shot(p.page, `fit-tour-${step + 1}-${width}x${height}`);
      assert.deepEqual(await cutControls(p.page, '#tour-card'), [], `tour step ${step + 1} ${width}x${height}`);
      if (title === await p.page.evaluate(() => window.KAVRO_HOST.tr('tourDemoTitle'))) {
        // The step about the sample shows the sample card whole inside its list.
        const seen = await p.page.evaluate(() => {
          const card = document.getElementById('dash-demo-card').getBoundingClientRect();
          const list = document.getElementById('dash-slots-list').getBoundingClientRect();
          return card.top >= list.top - 1 && card.bottom <= list.bottom + 1;
        });
        assert.equal(seen, true, `the sample card is cut at ${width}x${height}`);
      }
      if (!(await p.page.isVisible('#tour-next'))) break;
      await p.page.click('#tour-next');
    }
    await p.finish();
  }
});
