// The calendar panel with the fake shell, its clock and scripted server replies: the stored view,
// the five-request load, range labels, the day list, the radar, the week grid and its blocks,
// dragging, starting from a slot, the two-click delete, events and stale replies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';
import { NOW, HOSTILE, row, ok, calRoutes, openCalendar, relayed } from './support/calendar.mjs';

const env = useBrowser();

test('looks: the week grid and the day list in both themes and several languages', async () => {
  const rows = [
    row('a1', 's1', 10, '09:00', '10:00'),
    row('a2', 's2', 10, '09:30', '10:30', { overlapsWith: ['a1'] }),
    row('a3', 's2', 11, '14:00', '15:00', { recurrence: 'weekly', seriesId: 'ser1' }),
    row('a4', 's1', 9, '08:00', '09:00', { status: 'done' }),
    row('a5', 'x9', 12, '11:00', '12:00', { source: 'ics', studentName: 'Imported Ivan' }),
  ];
  for (const [lang, theme] of [['en', 'light'], ['en', 'dark'], ['ru', 'light'], ['es', 'dark']]) {
    const p = await openCalendar(env, { rows, lang, theme, fixed: true });
    await env.shot(p.page, `calendar-week-${lang}-${theme}`);
    assert.deepEqual(await env.axe(p.page), [], `axe week ${lang} ${theme}`);
    await p.page.click('#cal-view-day');
    await p.settle();
    await env.shot(p.page, `calendar-day-${lang}-${theme}`);
    assert.deepEqual(await env.axe(p.page), [], `axe day ${lang} ${theme}`);
    await p.finish();
  }
});
