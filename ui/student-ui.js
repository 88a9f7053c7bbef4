/* The student card of the dashboard's pane: how a student is doing across all lessons, from the
   server's student overview. A header with the verdict, four tiles, what to watch, the lesson-by-lesson
   chart, the frequent mistakes, the study plan block and the list of lessons, each of which unfolds
   into its report.

   Server texts go in as text, or as rich text through the mathematics view; message values are filled
   by the message table. Publishes window.KAVRO_STUDENT_UI. */
(function () {
  'use strict';

  var HOST = window.KAVRO_HOST;
  var S = window.KAVRO_STUDENT_STATE;
  if (!HOST || !S) return;

  var DYNAMICS_MAX = 12;
  var ROWS_FIRST = 8;
  // Bottom to top in a lesson's bar; the legend reads the other way.
  var SEGMENTS = ['unsolved', 'guided', 'hint', 'solo'];
  var LEGEND = [['solo', 'repIndepSolo'], ['hint', 'repIndepHint'], ['guided', 'repIndepGuided'], ['unsolved', 'repIndepUnsolved']];
  var TONES = ['good', 'mixed', 'hard'];

  var el = HOST.el;
  var tr = HOST.tr;
  // Server text as the pages show it: a blank text or a value of another kind is none.
  var textOf = window.KAVRO_I18N.textOf;
  // Ids as keys: the server's value as it is, not as shown text.
  function str(value) {
    return value === undefined || value === null ? '' : String(value);
  }
  var isRecord = HOST.isRecord;
  function records(list) {
    return Array.isArray(list) ? list.filter(isRecord) : [];
  }
  function count(value) {
    var n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : 0;
  }
  function rich(tag, className, text) {
    var node = el(tag, className);
    var view = window.KAVRO_LATEX;
    if (view && typeof view.setRichText === 'function') view.setRichText(node, textOf(text));
    else node.textContent = textOf(text);
    return node;
  }
  function section(titleText, extraClass) {
    var node = el('section', 'rep-section stu-section' + (extraClass ? ' ' + extraClass : ''));
    node.appendChild(el('h3', '', titleText));
    return node;
  }
  function shortDate(iso) {
    return S.shortDate(iso, HOST.lang());
  }
  function toneOf(lesson) {
    return TONES.indexOf(lesson.tone) >= 0 ? lesson.tone : 'good';
  }

  // ---------- Header ----------

  function header(overview) {
    var head = el('div', 'dash-pane-header');
    var meta = el('div', 'dash-student-meta');
    meta.appendChild(el('h3', 'dash-student-name', textOf(overview.name)));
    var parts = [];
    if (textOf(overview.subject) !== '') parts.push(textOf(overview.subject));
    var since = S.shortDate(overview.firstLessonAt, HOST.lang());
    if (since !== '') parts.push(tr('stuSince', { date: since }));
    var next = S.dateTime(overview.nextLessonAt, HOST.lang());
    if (next !== '') parts.push(tr('stuNext', { date: next }));
    if (parts.length > 0) meta.appendChild(el('div', 'dash-lesson-time', parts.join(' · ')));
    head.appendChild(meta);
    var state = S.STATES.indexOf(overview.state) >= 0 ? overview.state : 'new';
    head.appendChild(el('span', 'stu-state ' + state, tr(S.stateKey(overview.state))));
    return head;
  }

  // ---------- Tiles ----------

  function tile(label, value, sub, extra) {
    var node = el('div', 'stu-tile');
    node.appendChild(el('div', 'stu-tile-lbl', label));
    node.appendChild(el('div', 'stu-tile-val', value));
    if (extra) node.appendChild(extra);
    var subLine = el('div', 'stu-tile-sub', sub);
    subLine.title = sub;
    node.appendChild(subLine);
    return node;
  }

  function tiles(overview, lessons) {
    var box = el('div', 'stu-tiles');
    box.appendChild(tile(tr('stuTileLessons'), String(count(overview.lessonsTotal)), S.formatDuration(overview.minutesTotal, tr)));

    var plan = isRecord(overview.plan) ? overview.plan : {};
    var current = textOf(plan.current);
    var planSub = current !== '' ? tr('stuPlanNow', { topic: current }) : tr('stuPlanEmpty');
    if (count(plan.total) > 0) {
      var bar = el('div', 'stu-bar');
      var fill = el('div', 'stu-bar-fill');
      fill.style.width = S.planPercent(plan) + '%';
      bar.appendChild(fill);
      box.appendChild(tile(tr('stuTilePlan'), tr('stuPlanOf', { done: count(plan.done), total: count(plan.total) }), planSub, bar));
    } else {
      box.appendChild(tile(tr('stuTilePlan'), '—', planSub));
    }

    var trend = S.independenceTrend(lessons);
    var soloSub;
    if (trend.now !== null && trend.before !== null) {
      var arrow = trend.now > trend.before ? '↑' : trend.now < trend.before ? '↓' : '→';
      soloSub = tr('stuSoloWas', { arrow: arrow, before: trend.before });
    } else {
      soloSub = tr(trend.now !== null ? 'stuSoloRecent' : 'stuSoloNoData');
    }
    box.appendChild(tile(tr('stuTileSolo'), trend.now !== null ? trend.now + '%' : '—', soloSub));

    var counts = S.mistakeCounts(overview);
    box.appendChild(tile(tr('stuTileMistakes'), String(counts.open),
      counts.mastered > 0 ? tr('stuMistakesGone', { n: counts.mastered }) : tr('stuMistakesOpen')));
    return box;
  }

  // ---------- What to watch ----------

  function attention(overview) {
    var lines = (Array.isArray(overview.reasons) ? overview.reasons : [])
      .map(function (r) { return S.reasonText(r, tr); })
      .filter(function (t) { return t !== ''; });
    if (overview.trend === 'better' || overview.trend === 'worse') lines.push(tr('stuTrend_' + overview.trend));
    if (lines.length === 0) return null;
    var node = section(tr('stuAttention'));
    var state = S.STATES.indexOf(overview.state) >= 0 ? overview.state : 'new';
    var list = el('ul', 'rep-bullets stu-attention ' + state);
    lines.forEach(function (line) { list.appendChild(rich('li', '', line)); });
    node.appendChild(list);
    return node;
  }

  // ---------- Lesson by lesson ----------

  function tasksOf(lesson) {
    var ind = isRecord(lesson.independence) ? lesson.independence : {};
    var parts = {};
    var sum = 0;
    SEGMENTS.forEach(function (k) {
      parts[k] = count(ind[k]);
      sum += parts[k];
    });
    return { parts: parts, sum: sum };
  }

  function legendItem(kind, className, text) {
    var item = el('span', 'stu-legend-item');
    item.appendChild(el('span', 'stu-legend-swatch ' + kind + ' ' + className));
    item.appendChild(document.createTextNode(text));
    return item;
  }

  function dynamics(lessons) {
    if (lessons.length < 2) return null;
    var shown = lessons.slice(0, DYNAMICS_MAX).reverse();
    var bars = shown.some(function (l) { return S.soloShare(l.independence) !== null; });
    var node = section(tr('stuDynamics'));
    var chart = el('div', 'stu-dyn');
    var row = el('div', 'stu-dyn-row' + (bars ? '' : ' no-tasks'));
    shown.forEach(function (lesson) {
      var date = shortDate(lesson.startedAt);
      var col = el('div', 'stu-dyn-col');
      col.title = [textOf(lesson.title), date].filter(function (part) { return part !== ''; }).join(' · ');
      if (bars) {
        var stack = el('div', 'stu-dyn-stack');
        var tasks = tasksOf(lesson);
        SEGMENTS.forEach(function (k) {
          if (tasks.sum === 0 || tasks.parts[k] === 0) return;
          var seg = el('div', 'stu-dyn-seg ' + k);
          seg.style.height = ((100 * tasks.parts[k]) / tasks.sum) + '%';
          stack.appendChild(seg);
        });
        col.appendChild(stack);
      }
      col.appendChild(el('span', 'stu-dyn-dot ' + toneOf(lesson)));
      col.appendChild(el('span', 'stu-dyn-date', date));
      row.appendChild(col);
    });
    chart.appendChild(row);
    var legend = el('div', 'stu-dyn-legend');
    if (bars) {
      LEGEND.forEach(function (pair) { legend.appendChild(legendItem('seg', pair[0], tr(pair[1]))); });
      legend.appendChild(el('span', 'stu-legend-break'));
    }
    TONES.forEach(function (tone) { legend.appendChild(legendItem('dot', tone, tr('stuTone_' + tone))); });
    chart.appendChild(legend);
    node.appendChild(chart);
    return node;
  }

  // ---------- Frequent mistakes ----------

  // The mistakes that have something to show; one without any text is left out of the list (the
  // tile counts it).
  function openMistakes(overview) {
    return records(overview.mistakes).filter(function (m) { return textOf(m.skill) !== '' || textOf(m.detail) !== ''; });
  }
  function masteredMistakes(overview) {
    return records(overview.mastered).filter(function (m) { return textOf(m.skill) !== ''; });
  }

  function mistakes(overview) {
    var open = openMistakes(overview);
    var gone = masteredMistakes(overview);
    if (open.length === 0 && gone.length === 0) return null;
    var node = section(tr('stuMistakes'));
    if (open.length > 0) {
      var list = el('ul', 'stu-mistake-list');
      open.forEach(function (m) {
        var item = el('li', 'stu-mistake');
        var top = el('div', 'stu-mistake-top');
        top.appendChild(rich('span', 'stu-mistake-skill', m.skill));
        var n = Number(m.errorCount);
        if (Number.isFinite(n) && n !== 0) top.appendChild(el('span', 'stu-count', '×' + n));
        var when = shortDate(m.lastErrorAt);
        if (when !== '') top.appendChild(el('span', 'stu-mistake-when', when));
        item.appendChild(top);
        if (textOf(m.detail) !== '') {
          item.classList.add('has-detail');
          item.appendChild(rich('div', 'stu-mistake-detail', m.detail));
          item.addEventListener('click', function () {
            item.classList.toggle('open');
            HOST.scheduleHitRectsSync();
          });
        }
        list.appendChild(item);
      });
      node.appendChild(list);
    }
    if (gone.length > 0) {
      var row = el('div', 'stu-gone');
      row.appendChild(el('span', 'stu-gone-lbl', tr('stuMastered')));
      gone.forEach(function (m) { row.appendChild(rich('span', 'stu-gone-chip', m.skill)); });
      node.appendChild(row);
    }
    return node;
  }

  // ---------- All lessons ----------

  // `shown`: the card's unfolded rows by lesson id, the rows' bodies that hold a report by lesson id
  // (`bodies`, and `carry`: those of the card before), and whether all rows show. A card painted again
  // in another language starts from the one before: a row takes its body over, with the report painted
  // again in the new language (a notes edit under way in it goes along), rather than asking again.
  function lessonRow(lesson, shown) {
    var row = el('li', 'stu-lesson');
    var top = el('button', 'stu-lesson-top');
    top.type = 'button';
    top.setAttribute('aria-expanded', 'false');
    top.appendChild(el('span', 'stu-dyn-dot ' + toneOf(lesson)));
    top.appendChild(el('span', 'stu-lesson-date', shortDate(lesson.startedAt)));
    top.appendChild(rich('span', 'stu-lesson-title', textOf(lesson.title) || tr('stuUntitled')));
    if (lesson.minutes !== undefined && lesson.minutes !== null && lesson.minutes !== '') {
      top.appendChild(el('span', 'stu-lesson-len', tr('stuMinutes', { m: Math.round(count(lesson.minutes)) })));
    }
    var label = el('span', 'stu-lesson-open', tr('stuOpenConspect'));
    top.appendChild(label);
    row.appendChild(top);
    var points = S.lessonPoints(lesson.points, lesson.summary);
    if (points.length > 0) {
      var list = el('ul', 'rep-bullets stu-lesson-points');
      points.forEach(function (p) { list.appendChild(rich('li', '', p)); });
      row.appendChild(list);
    }
    var homework = (Array.isArray(lesson.homework) ? lesson.homework : [])
      .map(textOf)
      .filter(function (h) { return h !== ''; });
    if (homework.length > 0) row.appendChild(rich('div', 'stu-lesson-hw', tr('stuHomework') + ': ' + homework.join('; ')));
    var id = str(lesson.lessonId);
    var carried = id !== '' ? shown.carry.get(id) || null : null;
    if (carried) {
      shown.carry.delete(id);
      shown.bodies.set(id, carried);
    }
    var body = carried || el('div', 'stu-lesson-body');
    body.classList.add('hidden');
    row.appendChild(body);
    var filled = !!carried;
    if (carried && typeof HOST.relabelLessonReport === 'function') HOST.relabelLessonReport(carried);
    var toggle = function () {
      var open = !row.classList.contains('open');
      if (id !== '') shown.open[id] = open;
      row.classList.toggle('open', open);
      body.classList.toggle('hidden', !open);
      top.setAttribute('aria-expanded', open ? 'true' : 'false');
      label.textContent = tr(open ? 'stuCloseConspect' : 'stuOpenConspect');
      // The report is asked for once; a failed one stays until the card is built again.
      if (open && !filled) {
        filled = true;
        if (id !== '') shown.bodies.set(id, body);
        if (typeof HOST.renderLessonReport === 'function') HOST.renderLessonReport(body, lesson.lessonId);
      }
      HOST.scheduleHitRectsSync();
    };
    top.addEventListener('click', toggle);
    if (id !== '' && shown.open[id] === true) toggle();
    return row;
  }

  function allLessons(lessons, shown) {
    var node = section(tr('stuAllLessons', { n: lessons.length }), 'stu-lessons');
    var list = el('ul', 'stu-lesson-list');
    var rows = function (from, to) {
      lessons.slice(from, to).forEach(function (l) { list.appendChild(lessonRow(l, shown)); });
    };
    rows(0, shown.all ? lessons.length : ROWS_FIRST);
    node.appendChild(list);
    if (lessons.length > ROWS_FIRST && !shown.all) {
      var more = el('button', 's-action-btn secondary stu-more', tr('stuShowAll', { n: lessons.length }));
      more.type = 'button';
      more.addEventListener('click', function () {
        more.remove();
        shown.all = true;
        rows(ROWS_FIRST, lessons.length);
        HOST.scheduleHitRectsSync();
      });
      node.appendChild(more);
    }
    return node;
  }

  // ---------- The card ----------

  // The card last painted: its pane, its student, the overview it shows, its header, study plan block
  // and lesson list, and what is unfolded in it. A repaint in another language keeps the plan block
  // in place, relabelled, so that what the tutor types there keeps its text, focus and caret, and
  // unfolds the same rows again with their reports.
  var shownCard = { pane: null, studentId: '', overview: {}, head: null, plan: null, lessons: null, bodies: new Map(), carry: new Map(), open: {}, all: false };

  // The failure of the overview as the card's error line, in the language of the moment.
  function failureNote(e) {
    var note = el('div', 's-note cal-note error');
    var words = HOST.errorWords(e);
    HOST.say(note, function () {
      var text = words();
      return text !== '' ? text : tr('stuLoadErr');
    });
    return note;
  }

  // Paints the card from `overview`; `kept`: the card painted before, whose plan block and rows are
  // taken over. With `failure` (a reload at a language switch that failed) the error stands where
  // the header, the tiles and the sections were, above the kept plan block and the lesson list.
  function paint(pane, studentId, overview, kept, failure) {
    // A field of the card that had the focus (a notes edit in a row) gets it back once in place.
    var focus = HOST.holdFocus();
    var plan = kept && kept.plan && kept.plan.parentNode === pane ? kept.plan : null;
    Array.prototype.slice.call(pane.childNodes).forEach(function (node) {
      if (node !== plan) pane.removeChild(node);
    });
    var head = null;
    var lessons = records(overview.lessons);
    if (failure) {
      pane.appendChild(failureNote(failure));
    } else {
      head = pane.appendChild(header(overview));
      if (lessons.length === 0) {
        var empty = el('div', 'dash-warm-empty');
        empty.appendChild(el('h3', 'dash-warm-title', tr('stuEmptyTitle')));
        empty.appendChild(el('p', 'dash-warm-body', tr('stuEmptyBody')));
        pane.appendChild(empty);
      } else {
        pane.appendChild(tiles(overview, lessons));
        [attention(overview), dynamics(lessons), mistakes(overview)].forEach(function (part) {
          if (part) pane.appendChild(part);
        });
      }
    }
    var planUi = window.KAVRO_STUDY_PLAN_UI;
    if (plan) {
      // What was painted after the kept block belongs above it.
      while (plan.nextSibling) pane.insertBefore(plan.nextSibling, plan);
      if (planUi && typeof planUi.relabel === 'function') planUi.relabel(plan);
    } else if (planUi && typeof planUi.render === 'function') {
      plan = planUi.render(pane, studentId) || null;
    }
    shownCard = {
      pane: pane, studentId: str(studentId), overview: overview, head: head, plan: plan, lessons: null,
      bodies: new Map(), carry: new Map(kept ? Array.from(kept.carry).concat(Array.from(kept.bodies)) : []),
      open: kept ? kept.open : {}, all: kept ? kept.all : false,
    };
    if (lessons.length > 0) shownCard.lessons = pane.appendChild(allLessons(lessons, shownCard));
    focus.restore();
  }

  // `relabel`: the repaint is for another interface language; the card shown stays until the new one
  // replaces it, keeping what the tutor has under way in it. When that reload fails, the error shows
  // above the kept blocks, all in the new language; the next reload that succeeds paints the rest.
  function render(pane, studentId, isStale, relabel) {
    if (!pane) return Promise.resolve();
    var stale = typeof isStale === 'function' ? isStale : function () { return false; };
    var card = shownCard;
    var shows = function (node) { return !!node && node.parentNode === pane; };
    var kept = relabel === true && card.pane === pane && card.studentId === str(studentId) &&
      (shows(card.head) || shows(card.plan) || shows(card.lessons)) ? card : null;
    var note = null;
    if (!kept) {
      pane.textContent = '';
      note = el('div', 'cal-empty', HOST.tr('repLoading'));
      pane.appendChild(note);
      HOST.scheduleHitRectsSync();
    }
    return HOST.dashApi('GET', S.overviewPath(studentId)).then(function (overview) {
      if (stale()) return;
      paint(pane, studentId, isRecord(overview) ? overview : {}, kept);
      HOST.scheduleHitRectsSync();
    }, function (e) {
      if (stale()) return;
      if (kept) {
        paint(pane, studentId, kept.overview, kept, e);
      } else {
        pane.textContent = '';
        pane.appendChild(failureNote(e));
      }
      HOST.scheduleHitRectsSync();
    });
  }

  window.KAVRO_STUDENT_UI = Object.freeze({ render: render });
})();
