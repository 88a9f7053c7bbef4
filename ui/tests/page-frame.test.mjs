// The main page's frame in Chromium under its policy: theme before the first paint, the module host
// with and without the shell, the relay wrapper, the fonts, the fixed widths of the capture panel,
// accessibility, and screenshots of both themes in every language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { animationsDone, useBrowser, bootAnswers, SIGNED_IN } from './support/browser.mjs';

const env = useBrowser();
const LANGS = ['en', 'es', 'pt-BR', 'ru'];

// Records the theme at the moment the body element is created, before anything of it is painted.
async function watchFirstTheme(page) {
  await page.addInitScript(() => {
    new MutationObserver((records, observer) => {
      if (!document.body) return;
      window.__themeAtBody = document.documentElement.getAttribute('data-theme');
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
}

test('the stored theme is painted from the first frame, for either system scheme', async () => {
  const cases = [
    [undefined, 'light', 'light'], [undefined, 'dark', 'light'],
    ['light', 'dark', 'light'], ['dark', 'light', 'dark'],
    ['system', 'dark', 'dark'], ['system', 'light', 'light'],
    ['sepia', 'dark', 'light'],
  ];
  for (const [stored, scheme, expected] of cases) {
    const p = await env.open({
      storage: stored === undefined ? undefined : { 'kavro-theme': stored },
      colorScheme: scheme,
      beforeLoad: watchFirstTheme,
    });
    const seen = await p.page.evaluate(() => ({
      first: window.__themeAtBody,
      now: document.documentElement.getAttribute('data-theme'),
      canvas: getComputedStyle(document.body).backgroundColor,
    }));
    const label = `${stored} on a ${scheme} system`;
    assert.equal(seen.first, expected, label);
    assert.equal(seen.now, expected, label);
    assert.equal(seen.canvas, expected === 'dark' ? 'rgb(20, 22, 20)' : 'rgb(250, 248, 245)', label);
    await p.finish();
  }
});

test('with storage switched off the page loads and paints light', async () => {
  const p = await env.open({ storageThrows: true, colorScheme: 'dark', beforeLoad: watchFirstTheme });
  await p.settle();
  assert.equal(await p.page.evaluate(() => window.__themeAtBody), 'light');
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(250, 248, 245)');
  await p.finish();
});

test('switching data-theme recolours at once; text on olive stays light', async () => {
  const p = await env.open();
  const read = () => p.page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return {
      canvas: root.getPropertyValue('--canvas').trim(),
      onOlive: root.getPropertyValue('--on-olive').trim(),
      button: getComputedStyle(document.getElementById('session-btn')).color,
    };
  });
  assert.deepEqual(await read(), { canvas: '#faf8f5', onOlive: '#faf8f5', button: 'rgb(250, 248, 245)' });
  await p.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  assert.deepEqual(await read(), { canvas: '#141614', onOlive: '#faf8f5', button: 'rgb(250, 248, 245)' });
  await p.finish();
});

test('without the shell every command rejects, subscriptions do nothing, and the page paints in Russian', async () => {
  const p = await env.open({ noShell: true });
  await p.settle();
  const result = await p.page.evaluate(async () => {
    const host = window.KAVRO_HOST;
    const rejected = await host.invoke('get_settings').then(() => null, (e) => e.message);
    const off = await host.listen('session:telemetry', () => {});
    return { rejected, unlisten: typeof off, lang: document.documentElement.lang, start: document.getElementById('session-label').textContent };
  });
  assert.match(result.rejected, /shell runtime is unavailable/);
  assert.equal(result.unlisten, 'function');
  assert.equal(result.lang, 'ru');
  assert.equal(result.start, 'Начать урок');
  assert.equal(await p.page.locator('#session-btn').isVisible(), true);
  await p.finish();
});

test('the relay wrapper: replies, refusals and the texts the tutor sees', async () => {
  const p = await env.open();
  const run = (answer) => p.page.evaluate(async (spec) => {
    window.__fakeShell.answer('calendar_api', spec);
    return window.KAVRO_HOST.dashApi('POST', '/api/v1/appointments', { a: 1 })
      .then((body) => ({ body }), (e) => ({ message: e.message }));
  }, answer);
  const tr = (key) => p.page.evaluate((k) => window.KAVRO_HOST.tr(k), key);
  const cases = [
    [{ value: { status: 204, body: null } }, { body: null }],
    [{ value: { status: 200, body: [{ id: 'x' }] } }, { body: [{ id: 'x' }] }],
    [{ value: { status: 404, body: { detail: 'unknown_slot' } } }, { message: await tr('calErr_unknown_slot') }],
    [{ value: { status: 404, body: { detail: 'Appointment not found' } } }, { message: await tr('apiErr_notFound') }],
    [{ value: { status: 500, body: 'Internal Server Error' } }, { message: await tr('apiErr_server') }],
    [{ error: 'no_server' }, { message: '' }],
    [{ error: 'Blocked calendar path' }, { message: await tr('calErr_network') }],
    [{ error: 'busy' }, { message: await tr('calErr_busy') === 'calErr_busy' ? await tr('calErr_network') : await tr('calErr_busy') }],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(await run(answer), expected, JSON.stringify(answer));
  assert.notEqual(await tr('calErr_unknown_slot'), 'calErr_unknown_slot');
  const sent = (await p.calls('calendar_api')).at(-1).args;
  assert.deepEqual(sent, { method: 'POST', path: '/api/v1/appointments', body: { a: 1 } });
  await p.page.evaluate(() => window.KAVRO_HOST.dashApi('GET', '/api/v1/students').catch(() => {}));
  assert.deepEqual((await p.calls('calendar_api')).at(-1).args, { method: 'GET', path: '/api/v1/students', body: null });
  await p.finish();
});

test('the code relay: bodies, the server\'s code with status and detail, command failures as they came', async () => {
  const p = await env.open();
  const run = (answer) => p.page.evaluate(async (spec) => {
    window.__fakeShell.answer('calendar_api', spec);
    return window.KAVRO_HOST.relayApi('DELETE', '/api/v1/calendar-feeds/f1')
      .then((body) => ({ body }), (e) => (e instanceof Error
        ? JSON.parse(JSON.stringify({ message: e.message, status: e.status, detail: e.detail }))
        : { passed: e }));
  }, answer);
  const cases = [
    [{ value: { status: 200, body: { id: 'f1' } } }, { body: { id: 'f1' } }],
    [{ value: { status: 409, body: { detail: 'duplicate_feed' } } }, { message: 'duplicate_feed', status: 409, detail: 'duplicate_feed' }],
    [{ value: { status: 422, body: { detail: [{ loc: ['url'] }] } } }, { message: 'HTTP 422', status: 422, detail: [{ loc: ['url'] }] }],
    [{ value: { status: 500, body: 'Internal Server Error' } }, { message: 'HTTP 500', status: 500 }],
    [{ error: 'no_server' }, { passed: 'no_server' }],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(await run(answer), expected, JSON.stringify(answer));
  assert.deepEqual((await p.calls('calendar_api')).at(-1).args, { method: 'DELETE', path: '/api/v1/calendar-feeds/f1', body: null });
  await p.finish();
});

test('settings patches replace the cache only on success; account callbacks survive a throwing one', async () => {
  const p = await env.open();
  await p.settle();
  const result = await p.page.evaluate(async () => {
    const host = window.KAVRO_HOST;
    const before = host.getSettings();
    window.__fakeShell.answer('update_settings', { error: 'settings file is read-only' });
    const failed = await host.patchSettings({ tutorDevice: 'USB' }).then(() => 'resolved', (e) => String(e));
    const kept = host.getSettings() === before;
    const saved = Object.assign({}, before, { tutorDevice: 'USB' });
    window.__fakeShell.answer('update_settings', { value: saved });
    const resolved = await host.patchSettings({ tutorDevice: 'USB' });
    const order = [];
    host.onAccountChange(() => { order.push('first'); throw new Error('broken module'); });
    host.onAccountChange(() => order.push('second'));
    await host.refreshAfterAccountChange();
    return { failed, kept, device: resolved.tutorDevice, cached: host.getSettings().tutorDevice, order };
  });
  assert.deepEqual(result, {
    failed: 'settings file is read-only', kept: true, device: 'USB', cached: SIGNED_IN.tutorDevice, order: ['first', 'second'],
  });
  // The refresh re-read the settings, which the fake answers with the signed-in record.
  const patch = (await p.calls('update_settings')).map((c) => c.args);
  assert.deepEqual(patch, [{ patch: { tutorDevice: 'USB' } }, { patch: { tutorDevice: 'USB' } }]);
  await p.finish();
});

test('Cyrillic comes from the Cyrillic face and Latin from the Latin one', async () => {
  const p = await env.open({ answers: bootAnswers({ get_settings: { value: { ...SIGNED_IN, language: 'ru' } } }) });
  await p.page.evaluate(() => document.fonts.ready);
  const loaded = await p.page.evaluate(() => [...document.fonts]
    .filter((f) => f.family.replace(/["']/g, '') === 'Onest' && f.status === 'loaded')
    .map((f) => `${f.weight} ${f.unicodeRange.includes('U+400-45F') ? 'cyrillic' : 'latin'}`).sort());
  assert.ok(loaded.includes('400 cyrillic') && loaded.includes('400 latin'), loaded.join(', '));
  assert.ok(loaded.includes('600 cyrillic') && loaded.includes('600 latin'), loaded.join(', '));
  assert.ok(env.server.requests.includes('/vendor/onest/onest-cyrillic-400-normal.woff2'));
  // Drawn in Onest, not in a fallback: the label's width changes when the family is taken away.
  const widths = await p.page.evaluate(() => {
    const el = document.getElementById('lbl-ch-tutor');
    const onest = el.getBoundingClientRect().width;
    el.style.fontFamily = 'serif';
    const serif = el.getBoundingClientRect().width;
    el.style.fontFamily = '';
    return { onest, serif, text: el.textContent };
  });
  assert.equal(widths.text, 'Преподаватель');
  assert.notEqual(widths.onest, widths.serif);
  await p.finish();
});

test('the start button keeps its width for both labels in every language', async () => {
  const p = await env.open();
  await p.settle();
  for (const code of LANGS) {
    await p.page.evaluate((c) => window.KAVRO_HOST.setLanguage(c), code);
    await p.page.evaluate(() => document.fonts.ready);
    const idle = await p.page.evaluate(() => [document.getElementById('session-btn').getBoundingClientRect().width,
      document.querySelector('.session-label-slot').getBoundingClientRect().width]);
    await p.emit('session:telemetry', { active: true, sessionId: 's', elapsedSec: 1, capMinutes: 60 });
    await p.page.evaluate(() => document.fonts.ready);
    const active = await p.page.evaluate(() => [document.getElementById('session-btn').getBoundingClientRect().width,
      document.querySelector('.session-label-slot').getBoundingClientRect().width,
      document.getElementById('session-label').textContent]);
    assert.deepEqual(active.slice(0, 2), idle, code);
    assert.equal(active[2], await p.page.evaluate(() => window.KAVRO_HOST.tr('endLesson')));
    await p.emit('session:telemetry', { active: false });
  }
  await p.finish();
});

test('the meters stack is 216 wide from the narrowest window up, and the strip never wraps', async () => {
  for (const width of [900, 980, 1400]) {
    const p = await env.open({ width, height: 560 });
    const m = await p.page.evaluate(() => {
      const bar = document.getElementById('telemetry-bar');
      const tops = [...bar.children].map((c) => Math.round(c.getBoundingClientRect().top));
      return { meters: document.querySelector('.meters-stack').getBoundingClientRect().width, tops };
    });
    assert.equal(m.meters, 216, `window ${width}`);
    assert.equal(new Set(m.tops).size, 1, `window ${width}: ${m.tops}`);
    await p.finish();
  }
});

test('the toast shows inside the window, near its bottom', async () => {
  const p = await env.open({ clock: Date.now() });
  await p.page.evaluate(() => window.KAVRO_HOST.showToast('Link copied'));
  await p.page.clock.runFor(200);
  await animationsDone(p.page);
  const box = await p.page.evaluate(() => {
    const el = document.getElementById('toast');
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: innerHeight, opacity: getComputedStyle(el).opacity, text: el.textContent };
  });
  assert.ok(box.bottom <= box.height - 8, JSON.stringify(box));
  assert.ok(box.top > box.height - 80, JSON.stringify(box));
  assert.equal(box.opacity, '1');
  assert.equal(box.text, 'Link copied');
  await p.page.clock.runFor(2200);
  assert.equal(await p.page.evaluate(() => document.getElementById('toast').classList.contains('show')), false);
  await p.finish();
});

test('no serious accessibility finding in either theme; screenshots of both themes in every language', async () => {
  for (const theme of ['light', 'dark']) {
    for (const code of LANGS) {
      const p = await env.open({
        storage: { 'kavro-theme': theme },
        answers: bootAnswers({ get_settings: { value: { ...SIGNED_IN, language: code } } }),
      });
      await p.settle();
      await p.page.evaluate(() => document.fonts.ready);
      assert.equal(await p.page.evaluate(() => document.documentElement.lang), code);
      await env.shot(p.page, `frame-${theme}-${code}`);
      assert.deepEqual(await env.axe(p.page), [], `${theme} ${code}`);
      // Recording, near the time cap, with a banner.
      await p.emit('session:telemetry', { active: true, sessionId: 's-1', elapsedSec: 3300, capMinutes: 60 });
      await p.page.evaluate(() => window.KAVRO_HOST.showBanner('Microphone "USB Headset" was disconnected'));
      await p.emit('audio:levels', { tutorLevel: 0.6, studentLevel: 0.3, tutorSpeaking: true, studentSpeaking: false });
      await p.settle();
      await env.shot(p.page, `lesson-${theme}-${code}`);
      assert.deepEqual(await env.axe(p.page), [], `${theme} ${code} during a lesson`);
      await p.finish();
    }
  }
});
