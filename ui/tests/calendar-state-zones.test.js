'use strict';
// Local days and weeks where the clock is awkward: nights the clocks change, a midnight that does not
// exist, a half-hour offset, a week that starts on the previous UTC day. A process reads its time zone
// once, so every zone runs this file again in a node process of its own with TZ set.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

const ZONE = process.env.KAVRO_TEST_ZONE;

// Per zone: [local day (y, m0, d), its first instant, the next day's first instant]; weeks as
// [a day of the week, that Monday's first instant, the next Monday's first instant]; slots as
// [local day, the form's start and end, the instants saved].
const ZONES = {
  UTC: {
    days: [[[2026, 2, 10], '2026-03-10T00:00:00.000Z', '2026-03-11T00:00:00.000Z']],
    weeks: [[[2026, 2, 15], '2026-03-09T00:00:00.000Z', '2026-03-16T00:00:00.000Z']],
  },
  'Europe/Moscow': {
    days: [[[2026, 2, 29], '2026-03-28T21:00:00.000Z', '2026-03-29T21:00:00.000Z']],
    weeks: [[[2026, 2, 29], '2026-03-22T21:00:00.000Z', '2026-03-29T21:00:00.000Z']],
  },
  'Europe/Berlin': {
    days: [
      [[2026, 2, 29], '2026-03-28T23:00:00.000Z', '2026-03-29T22:00:00.000Z'], // 23 hours
      [[2026, 9, 25], '2026-10-24T22:00:00.000Z', '2026-10-25T23:00:00.000Z'], // 25 hours
    ],
    weeks: [
      [[2026, 2, 29], '2026-03-22T23:00:00.000Z', '2026-03-29T22:00:00.000Z'],
      [[2026, 9, 19], '2026-10-18T22:00:00.000Z', '2026-10-25T23:00:00.000Z'],
    ],
    slots: [
      // 02:00 comes twice: the second one keeps the lesson one hour long, as on the clock.
      [[2026, 9, 25], '02:00', '03:00', '2026-10-25T01:00:00.000Z', '2026-10-25T02:00:00.000Z'],
      // Both times come twice and the clock length holds either way: the first occurrence.
      [[2026, 9, 25], '02:15', '02:45', '2026-10-25T00:15:00.000Z', '2026-10-25T00:45:00.000Z'],
      // Times that come once are kept: the hour repeated between them makes three real hours.
      [[2026, 9, 25], '01:30', '03:30', '2026-10-24T23:30:00.000Z', '2026-10-25T02:30:00.000Z'],
      // 02:30 does not exist (02:00 jumps to 03:00): read as 03:30, and the hour from there.
      [[2026, 2, 29], '02:30', '03:30', '2026-03-29T01:30:00.000Z', '2026-03-29T02:30:00.000Z'],
      [[2026, 2, 29], '01:30', '02:30', '2026-03-29T00:30:00.000Z', '2026-03-29T01:30:00.000Z'],
    ],
  },
  'America/Santiago': {
    // 6 September 2026 starts at 01:00 (midnight is skipped); 4 April 2026 has 23:00 to 24:00 twice.
    days: [
      [[2026, 8, 6], '2026-09-06T04:00:00.000Z', '2026-09-07T03:00:00.000Z'],
      [[2026, 3, 4], '2026-04-04T03:00:00.000Z', '2026-04-05T04:00:00.000Z'],
    ],
    weeks: [[[2026, 8, 6], '2026-08-31T04:00:00.000Z', '2026-09-07T03:00:00.000Z']],
    slots: [
      [[2026, 8, 6], '00:00', '01:00', '2026-09-06T04:00:00.000Z', '2026-09-06T05:00:00.000Z'],
      [[2026, 3, 4], '23:00', '23:59', '2026-04-05T02:00:00.000Z', '2026-04-05T02:59:00.000Z'],
      [[2026, 3, 4], '22:30', '23:30', '2026-04-05T01:30:00.000Z', '2026-04-05T02:30:00.000Z'],
      // An edited lesson past midnight (the last element, its length): the next day's 00:30 does not exist and
      // reads as 01:30; 23:30 comes twice and the one an hour before the end is taken.
      [[2026, 8, 5], '23:30', '00:30', '2026-09-06T03:30:00.000Z', '2026-09-06T04:30:00.000Z', 60],
      [[2026, 3, 4], '23:30', '00:30', '2026-04-05T03:30:00.000Z', '2026-04-05T04:30:00.000Z', 60],
    ],
  },
  'America/Sao_Paulo': {
    days: [
      // 4 November 2018: the clocks went from 00:00 to 01:00, so the day starts at 01:00.
      [[2018, 10, 4], '2018-11-04T03:00:00.000Z', '2018-11-05T02:00:00.000Z'],
      // 16 February 2019 ends at 00:00 of the 17th, which comes an hour late.
      [[2019, 1, 16], '2019-02-16T02:00:00.000Z', '2019-02-17T03:00:00.000Z'],
    ],
    weeks: [[[2018, 10, 4], '2018-10-29T03:00:00.000Z', '2018-11-05T02:00:00.000Z']],
  },
  'Asia/Kolkata': {
    days: [[[2026, 2, 10], '2026-03-09T18:30:00.000Z', '2026-03-10T18:30:00.000Z']],
    weeks: [[[2026, 2, 9], '2026-03-08T18:30:00.000Z', '2026-03-15T18:30:00.000Z']],
  },
  'Pacific/Auckland': {
    days: [
      [[2026, 3, 5], '2026-04-04T11:00:00.000Z', '2026-04-05T12:00:00.000Z'], // 25 hours
      [[2026, 8, 27], '2026-09-26T12:00:00.000Z', '2026-09-27T11:00:00.000Z'], // 23 hours
    ],
    weeks: [
      // Monday's midnight is Sunday in UTC.
      [[2026, 2, 11], '2026-03-08T11:00:00.000Z', '2026-03-15T11:00:00.000Z'],
      [[2026, 3, 5], '2026-03-29T11:00:00.000Z', '2026-04-05T12:00:00.000Z'],
    ],
  },
};

const HOUR = 3600 * 1000;

if (!ZONE) {
  test('node knows every time zone of these checks', () => {
    // An unknown zone throws a RangeError.
    for (const zone of Object.keys(ZONES)) new Intl.DateTimeFormat('en', { timeZone: zone }).format(0);
    // Full zone data, not only UTC: São Paulo's offset at the epoch was -3 hours.
    assert.equal(new Intl.DateTimeFormat('en', { timeZone: 'America/Sao_Paulo', hour: 'numeric', hourCycle: 'h23' }).format(0), '21');
  });
  for (const zone of Object.keys(ZONES)) {
    test(`local days and weeks in ${zone}`, () => {
      const env = { ...process.env, TZ: zone, KAVRO_TEST_ZONE: zone };
      delete env.NODE_TEST_CONTEXT;
      delete env.NODE_OPTIONS;
      const run = spawnSync(process.execPath, ['--test-reporter=spec', __filename], { env, encoding: 'utf8' });
      assert.equal(run.status, 0, `${zone}:\n${run.stdout}\n${run.stderr}`);
      assert.match(run.stdout, /pass [1-9]/, `${zone} ran no checks:\n${run.stdout}`);
      assert.match(run.stdout, /fail 0/);
    });
  }
} else {
  const cal = require('../calendar-state.js');
  const { days, weeks, slots = [] } = ZONES[ZONE];
  const day = ([y, m, d], h = 12, min = 0) => new Date(y, m, d, h, min);
  // The local calendar day `n` days after y-m-d, computed without local time.
  const keyAfter = ([y, m, d], n) => new Date(Date.UTC(y, m, d + n)).toISOString().slice(0, 10);

  test('the zone is in force', () => {
    const inZone = new Intl.DateTimeFormat('en-GB', {
      timeZone: ZONE, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
    });
    for (const [, from, to] of days.concat(weeks)) {
      for (const ms of [Date.parse(from), Date.parse(to) - 1]) {
        const local = new Date(ms);
        const p = Object.fromEntries(inZone.formatToParts(local).map((x) => [x.type, x.value]));
        assert.equal(`${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}`,
          `${cal.localDayKey(local)} ${String(local.getHours()).padStart(2, '0')}:${String(local.getMinutes()).padStart(2, '0')}`);
      }
    }
  });

  test('a day runs from its first local instant to the next day\'s', () => {
    for (const [ymd, from, to] of days) {
      for (const [h, min] of [[0, 0], [1, 30], [12, 0], [23, 59]]) {
        const d = day(ymd, h, min);
        if (cal.localDayKey(d) !== keyAfter(ymd, 0)) continue; // a time that does not exist that day
        assert.deepEqual(cal.dayRange(d), { from, to }, `${ymd} ${h}:${min}`);
      }
      assert.equal(cal.addDays(day(ymd, 23, 30), 0).toISOString(), from);
      assert.equal(cal.addDays(day(ymd, 0, 0), 1).toISOString(), to);
      assert.equal(cal.addDays(new Date(Date.parse(to) - 1), -0).toISOString(), from);
    }
  });

  test('adding days lands on the first instant of the day, across every change of the years', () => {
    const base = [2018, 0, 1];
    for (const [h, min] of [[0, 0], [0, 30], [12, 0], [23, 30]]) {
      const d = day(base, h, min);
      for (let n = -400; n <= 3400; n += 1) {
        const got = cal.addDays(d, n);
        const key = keyAfter(base, n);
        assert.equal(cal.localDayKey(got), key, `${n} from ${h}:${min}`);
        // One millisecond earlier is the day before: nothing of the day lies before it.
        assert.equal(cal.localDayKey(new Date(got.getTime() - 1)), keyAfter(base, n - 1), `${n} from ${h}:${min}`);
      }
    }
  });

  test('weeks start on Monday\'s first instant and hold seven days', () => {
    for (const [ymd, from, to] of weeks) {
      for (let n = 0; n < 7; n++) {
        const d = new Date(Date.parse(from) + n * 24 * HOUR + 12 * HOUR);
        assert.deepEqual(cal.weekRange(d), { from, to }, `${ymd} + ${n}`);
      }
      assert.deepEqual(cal.weekRange(day(ymd)), { from, to });
      assert.equal(cal.weekStart(day(ymd, 0, 30)).toISOString(), from);
      const list = cal.weekDays(day(ymd));
      assert.equal(list.length, 7);
      assert.equal(list[0].toISOString(), from);
      const mondayKey = cal.localDayKey(list[0]);
      const [y, m, d] = mondayKey.split('-').map(Number);
      list.forEach((x, i) => {
        assert.equal(cal.localDayKey(x), keyAfter([y, m - 1, d], i));
        assert.equal(x.toISOString(), cal.dayRange(x).from);
      });
      assert.equal(cal.addDays(list[6], 1).toISOString(), to);
    }
  });

  test('a Sunday belongs to the week before, a Monday starts its own', () => {
    // 15 March 2026 is a Sunday, 16 March a Monday.
    assert.equal(cal.localDayKey(cal.weekStart(new Date(2026, 2, 15, 23, 59))), '2026-03-09');
    assert.equal(cal.weekStart(new Date(2026, 2, 16, 0, 0)).getTime(), cal.addDays(new Date(2026, 2, 16, 9), 0).getTime());
    assert.equal(cal.localDayKey(cal.weekStart(new Date(2026, 2, 16, 0, 0))), '2026-03-16');
  });

  test('moving a lesson keeps its length and lands on the wall-clock time', () => {
    const lengths = [45 * 60 * 1000, 90 * 60 * 1000];
    const targets = days.map(([ymd]) => ymd).concat(weeks.map(([ymd]) => ymd));
    for (const ymd of targets) {
      for (const length of lengths) {
        const start = new Date(Date.UTC(2026, 0, 7, 9, 0));
        const row = { id: 'a', startsAt: start.toISOString(), endsAt: new Date(start.getTime() + length).toISOString() };
        for (const minute of [0, 90, 150, 600, 1425, 1430]) {
          const moved = cal.movedSlotTimes(row, day(ymd, 15), minute);
          const newStart = new Date(moved.startsAt);
          assert.equal(Date.parse(moved.endsAt) - newStart.getTime(), length, `${ymd} ${minute}`);
          assert.equal(cal.localDayKey(newStart), keyAfter(ymd, 0), `${ymd} ${minute}`);
          const snapped = cal.snapMinutes(minute);
          const wall = newStart.getHours() * 60 + newStart.getMinutes();
          // A wall-clock time inside a skipped hour comes out an hour later.
          assert.ok(wall === snapped || wall === snapped + 60, `${ymd} ${minute}: ${wall}`);
          if (new Date(ymd[0], ymd[1], ymd[2], 10, 0).getHours() === 10 && minute === 600) assert.equal(wall, 600);
        }
      }
    }
    assert.equal(cal.movedSlotTimes({ startsAt: 'x', endsAt: 'y' }, new Date(), 600), null);
  });

  test('form times and the week grid read the local clock on changing days', () => {
    for (const [ymd] of days) {
      const d = day(ymd);
      const slot = cal.buildSlotTimes(d, '10:00', '11:30');
      assert.equal(Date.parse(slot.endsAt) - Date.parse(slot.startsAt), 90 * 60 * 1000, String(ymd));
      assert.equal(cal.formatHHMM(slot.startsAt), '10:00');
      const items = cal.layoutWeek([{ id: 'x', ...slot }], d, cal.hourSpan());
      assert.equal(items.length, 1);
      assert.equal(items[0].day, (d.getDay() + 6) % 7);
      assert.equal(items[0].top, 600);
      assert.equal(items[0].height, 90);
      assert.equal(cal.initialScrollMinute([{ id: 'x', ...slot }], d), 600);
    }
  });

  test('form times on the nights the clocks change mean what the clock says', () => {
    for (const [ymd, from, to, startsAt, endsAt, overnight] of slots) {
      assert.deepEqual(cal.buildSlotTimes(day(ymd), from, to, overnight), { startsAt, endsAt }, `${ymd} ${from}–${to}`);
    }
    // Every half hour of those days and of the days above, for lessons of 30 to 120 minutes on the
    // clock: saved on that day, never shorter than nothing, and as long as on the clock wherever
    // both times exist once and no change lies between them.
    for (const ymd of days.map(([d]) => d).concat(slots.map(([d]) => d))) {
      for (let start = 0; start < 24 * 60 - 30; start += 30) {
        for (const length of [30, 60, 120]) {
          const end = Math.min(start + length, 24 * 60 - 1);
          const hhmm = (m) => cal.hhmmFromMinutes(m);
          const slot = cal.buildSlotTimes(day(ymd), hhmm(start), hhmm(end));
          const what = `${ymd} ${hhmm(start)}–${hhmm(end)}`;
          assert.ok(slot.startsAt && slot.endsAt, what);
          const real = (Date.parse(slot.endsAt) - Date.parse(slot.startsAt)) / 60000;
          assert.ok(real > 0, what);
          assert.equal(cal.localDayKey(new Date(slot.startsAt)), keyAfter(ymd, 0), what);
          const plain = cal.formatHHMM(slot.startsAt) === hhmm(start) && cal.formatHHMM(slot.endsAt) === hhmm(end)
            && new Date(slot.startsAt).getTimezoneOffset() === new Date(slot.endsAt).getTimezoneOffset();
          if (plain) assert.equal(real, end - start, what);
        }
      }
    }
  });

  test('colours do not depend on the zone', () => {
    assert.equal(cal.studentColor('😀'), 'terracotta');
    assert.equal(cal.studentColor('Аня'), cal.studentColor('Аня'));
  });
}
