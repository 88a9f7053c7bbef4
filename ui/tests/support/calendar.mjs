// Shared pieces of the calendar panel tests: a fixed week, students and rows, scripted server
// replies by path, and opening the panel in the main page with the fake shell and a paused clock.
import { bootAnswers, SIGNED_IN } from './browser.mjs';

// Tuesday 10 March 2026, 12:00 in the page's zone (UTC); its week runs from Monday 9 to Sunday 15.
export const NOW = Date.parse('2026-03-10T12:00:00Z');
export const HOSTILE = 'Anna <img src=x id=pwned>';
export const STUDENTS = [
  { id: 's1', name: HOSTILE, consentActive: true, subjectSlug: 'math' },
  { id: 's2', name: 'Boris', consentActive: false },
];
export const SUBJECTS = [
  { slug: 'math', nameRu: 'Математика', nameEn: 'Mathematics' },
  { slug: 'phys', nameRu: 'Физика', nameEn: 'Physics' },
  { slug: 'chem', nameRu: 'Химия', nameEn: 'Chemistry' },
];

// A row on the given day of March 2026 from HH:MM to HH:MM (UTC, the page's zone).
export function row(id, studentId, day, from, to, extra = {}) {
  const at = (t) => `2026-03-${String(day).padStart(2, '0')}T${t}:00.000Z`;
  const student = STUDENTS.find((s) => s.id === studentId);
  return {
    id, studentId, studentName: student ? student.name : 'Someone', startsAt: at(from), endsAt: at(to),
    status: 'scheduled', overlapsWith: [], recurrence: 'one_shot', seriesId: null, subjectSlug: null, source: null,
    ...extra,
  };
}

export const ok = (body) => ({ value: { status: 200, body } });

export function calRoutes({ rows = [], students = STUDENTS, subjects = SUBJECTS, slugs = ['math', 'phys'], feeds = [], more = {} } = {}) {
  return {
    route: {
      '/api/v1/appointments': ok(rows),
      '/api/v1/students': ok(students),
      '/api/v1/subjects': ok(subjects),
      '/api/v1/tutors/me': ok({ subjectSlugs: slugs }),
      '/api/v1/calendar-feeds': ok(feeds),
      '/api/v1/lessons': ok([]),
      ...more,
    },
  };
}

export function calAnswers(options = {}, overrides = {}) {
  return bootAnswers({ calendar_api: calRoutes(options), ...overrides });
}

// Opens the main page on the paused clock and the calendar panel in it.
export async function openCalendar(env, options = {}) {
  const settings = { get_settings: { value: { ...SIGNED_IN, language: options.lang ?? 'en' } } };
  const p = await env.open({
    // `fixed`: the date stands at NOW but timers run on real time (axe waits on real timers).
    clock: options.fixed ? undefined : options.clock ?? NOW,
    beforeLoad: options.fixed ? (page) => page.clock.setFixedTime(NOW) : undefined,
    timezoneId: 'UTC',
    answers: calAnswers(options, { ...settings, ...options.overrides }),
    storage: options.theme ? { 'kavro-theme': options.theme, ...options.storage } : options.storage,
    storageThrows: options.storageThrows,
    colorScheme: options.colorScheme,
    width: options.width,
    height: options.height ?? 760,
  });
  // The lesson form scrolls itself into view smoothly, an animation on the browser's own time that
  // the paused clock does not hold: a click soon after could land where the grid was a moment
  // before. Here the scroll is instant.
  await p.page.evaluate(() => {
    const scroll = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (options) {
      return scroll.call(this, options !== null && typeof options === 'object' ? { ...options, behavior: 'instant' } : options);
    };
  });
  await p.settle();
  if (options.open !== false) {
    await p.page.click('#calendar-btn');
    await p.settle();
  }
  return p;
}

export const relayed = async (p, method) => (await p.calls('calendar_api'))
  .map((c) => c.args).filter((a) => !method || a.method === method);
