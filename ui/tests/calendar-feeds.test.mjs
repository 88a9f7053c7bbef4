// External calendar feeds in the calendar panel: connecting (once per press), refusals and their
// texts, provider names, the summary, feeds with errors, updates and disconnects, and the status line
// through a language switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';
import { ok, calRoutes, openCalendar, relayed } from './support/calendar.mjs';

const env = useBrowser();
const tr = (p, key, vars) => p.page.evaluate(([k, v]) => window.KAVRO_HOST.tr(k, v), [key, vars]);
const feed = (id, provider, extra = {}) => ({ id, provider, urlMasked: `https://cal.example/${id}/••••.ics`, eventsCount: 3, ...extra });
const section = (p) => p.page.evaluate(() => ({
  summary: document.getElementById('cal-feeds-summary').textContent,
  status: document.getElementById('cal-feeds-status').textContent,
  statusClass: document.getElementById('cal-feeds-status').className,
  url: document.getElementById('cal-feeds-url').value,
  rows: [...document.querySelectorAll('.cal-feed-row')].map((r) => ({
    error: r.classList.contains('error'), name: r.querySelector('.cal-feed-name').textContent,
    title: r.querySelector('.cal-feed-name').title, state: r.querySelector('.cal-feed-state').textContent,
  })),
}));

async function openFeeds(options) {
  const p = await openCalendar(env, options);
  await p.page.click('#cal-feeds > summary');
  await p.settle();
  return p;
}

test('the list: provider names, masked links as text, states, the summary', async () => {
  const feeds = [
    feed('f1', 'google', { lastSyncedAt: '2026-03-10T09:05:00Z' }),
    feed('f2', 'yandex'),
    feed('f3', 'caldav', { urlMasked: 'https://x.example/<b>me</b>.ics', lastError: 'link_revoked' }),
    feed('f4', 'google', { lastError: 'brand_new_code' }),
  ];
  const p = await openFeeds({ feeds });
  const s = await section(p);
  assert.equal(s.summary, await tr(p, 'icsSummaryConnected', { count: 4 }));
  assert.deepEqual(s.rows.map((r) => [r.error, r.name, r.state]), [
    [false, 'Google', await tr(p, 'icsSynced', { time: '09:05', count: 3 })],
    [false, await tr(p, 'icsYandex'), await tr(p, 'icsNeverSynced')],
    [true, 'https://x.example/<b>me</b>.ics', await tr(p, 'icsErr_link_revoked')],
    [true, 'Google', await tr(p, 'icsErr_fetch_failed')],
  ]);
  assert.equal(s.rows[0].title, 'https://cal.example/f1/••••.ics');
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#cal-feeds-list b').length), 0);
  const steps = await p.page.evaluate(() => document.querySelectorAll('#cal-feeds-steps li').length);
  assert.equal(steps, 4);
  await p.page.click('#cal-feeds-yandex');
  assert.equal(await p.page.textContent('#cal-feeds-steps li'), await tr(p, 'icsStep_yandex_1'));
  await p.finish();

  const q = await openFeeds({ feeds: [] });
  assert.equal((await section(q)).summary, await tr(q, 'icsSummary'));
  await q.finish();

  // The provider's name in each language's own words.
  for (const [lang, name] of [['es', 'Calendario de Yandex'], ['pt-BR', 'Calendário do Yandex'], ['ru', 'Яндекс Календарь']]) {
    const r = await openFeeds({ feeds: [feed('f2', 'yandex')], lang });
    assert.equal((await section(r)).rows[0].name, name);
    assert.equal(await r.page.textContent('#cal-feeds-yandex'), name);
    await r.finish();
  }
});

test('every state of a connected calendar reads in both themes', async () => {
  const feeds = [
    feed('f1', 'google', { lastSyncedAt: '2026-03-10T09:05:00Z' }),
    feed('f2', 'yandex'),
    feed('f3', 'caldav', { lastError: 'link_revoked' }),
  ];
  for (const theme of ['light', 'dark']) {
    const p = await openFeeds({ feeds, theme, fixed: true });
    await p.page.evaluate(() => document.getElementById('cal-feeds-list').scrollIntoView({ block: 'center' }));
    await env.shot(p.page, `calendar-feeds-${theme}`);
    assert.deepEqual(await env.axeThrough(p.page, ['.cal-feed-row', '#cal-feeds-steps']), [], theme);
    await p.finish();
  }
});

test('connecting: Enter twice sends one request; success, a feed with lastError, and refusals', async () => {
  const cases = [
    { reply: ok(feed('n1', 'google', { eventsCount: 7 })), status: ['icsConnected', { count: 7 }], kind: 'ok', emptied: true },
    { reply: ok(feed('n1', 'google', { lastError: 'not_ics' })), status: ['icsErr_not_ics'], kind: 'err', emptied: true },
    { reply: { value: { status: 409, body: { detail: 'too_many_feeds' } } }, status: ['icsErr_too_many_feeds'], kind: 'err', emptied: false },
    { reply: { value: { status: 502, body: null } }, status: ['icsErr_fetch_failed'], kind: 'err', emptied: false },
    { reply: { error: 'no_server' }, status: ['icsErr_fetch_failed'], kind: 'err', emptied: false },
  ];
  for (const c of cases) {
    const p = await openFeeds({});
    // The connect request is held; a list reload of the same path, whenever it comes, is answered.
    await p.answer('calendar_api', calRoutes({ more: { 'POST /api/v1/calendar-feeds': { hold: true } } }));
    await p.page.fill('#cal-feeds-url', '  https://calendar.example/secret.ics  ');
    await p.clearCalls();
    await p.page.press('#cal-feeds-url', 'Enter');
    await p.page.press('#cal-feeds-url', 'Enter');
    await p.page.click('#cal-feeds-connect');
    await p.settle();
    const posts = await relayed(p, 'POST');
    assert.deepEqual(posts.map((a) => [a.path, a.body]), [['/api/v1/calendar-feeds', { url: 'https://calendar.example/secret.ics' }]]);
    assert.equal((await section(p)).status, await tr(p, 'icsConnecting'));
    // A language switch meanwhile: the line says its words in the new language, and so does the next.
    await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('ru'));
    await p.settle();
    assert.equal((await section(p)).status, await tr(p, 'icsConnecting'));
    await p.release('calendar_api', 'error' in c.reply ? c.reply : c.reply);
    await p.settle();
    const s = await section(p);
    assert.equal(s.status, await tr(p, ...c.status), JSON.stringify(c.reply));
    await p.page.evaluate(() => window.KAVRO_HOST.setLanguage('es'));
    await p.settle();
    assert.equal((await section(p)).status, await tr(p, ...c.status), `${JSON.stringify(c.reply)}, es`);
    assert.equal(s.statusClass, `s-inline-status ${c.kind}`);
    assert.equal(s.url === '', c.emptied);
    if (c.emptied) {
      const reloads = (await relayed(p, 'GET')).map((a) => a.path);
      assert.ok(reloads.includes('/api/v1/calendar-feeds'), 'the list loads again');
      assert.ok(reloads.includes('/api/v1/tutors/me'), 'the calendar reloads');
    }
    await p.finish();
  }
});

test('update now and disconnect', async () => {
  const p = await openFeeds({ feeds: [feed('f1', 'google')] });
  await p.answer('calendar_api', calRoutes({ feeds: [feed('f1', 'google')], more: { '/api/v1/calendar-feeds/f1/sync': ok(feed('f1', 'google', { lastError: 'dns_failed' })) } }));
  await p.clearCalls();
  await p.page.click('.cal-feed-row .cal-link-btn:not(.danger)');
  await p.settle();
  assert.deepEqual((await relayed(p, 'POST')).map((a) => [a.path, a.body]), [['/api/v1/calendar-feeds/f1/sync', null]]);
  assert.equal((await section(p)).status, await tr(p, 'icsErr_dns_failed'));
  await p.answer('calendar_api', calRoutes({ feeds: [], more: { '/api/v1/calendar-feeds/f1': ok(null) } }));
  await p.page.click('.cal-feed-row .cal-link-btn.danger');
  await p.settle();
  assert.deepEqual((await relayed(p, 'DELETE')).map((a) => a.path), ['/api/v1/calendar-feeds/f1']);
  const s = await section(p);
  assert.equal(s.status, await tr(p, 'icsDisconnected'));
  assert.deepEqual(s.rows, []);
  await p.finish();
});
