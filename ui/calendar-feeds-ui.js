/* External calendars in the calendar panel: the tutor connects a lessons-only calendar by its secret
   iCalendar link, sees the connected ones with their last update, updates one at once or disconnects
   it. The server reads the links; the imported lessons then show in the calendar. Masked links and
   error texts go into the page as text. */
(function () {
  'use strict';
  var HOST = window.KAVRO_HOST;
  if (!HOST) return;
  var I18N = window.KAVRO_I18N;

  var provider = 'google';
  var feeds = [];
  var busy = false;

  var $ = HOST.byId;
  var tr = HOST.tr;
  var isRecord = HOST.isRecord;
  var el = HOST.el;

  // The relay with this section's own failure texts: the refusal's `detail` code, or "HTTP " and the
  // status; a failure of the command itself passes through as it is.
  var feedsApi = HOST.relayApi;

  // The message of a feed error code; anything without a text of its own reads as a failed fetch.
  function codeText(code) {
    var key = 'icsErr_' + (typeof code === 'string' ? code : '');
    var text = tr(key);
    return text !== key ? text : tr('icsErr_fetch_failed');
  }
  function failureText(e) {
    return codeText(e && typeof e.message === 'string' ? e.message : String(e));
  }

  // The status line says a text of the message table (a key with its values, or a function of the
  // language of the moment), so that it follows a language switch.
  function setStatus(words, kind, vars) {
    var node = $('cal-feeds-status');
    if (!node) return;
    HOST.say(node, words, vars);
    node.className = 's-inline-status' + (kind ? ' ' + kind : '');
  }

  function feedName(feed) {
    if (feed.provider === 'google') return 'Google';
    if (feed.provider === 'yandex') return tr('icsYandex');
    return typeof feed.urlMasked === 'string' ? feed.urlMasked : '';
  }

  function syncedTime(text) {
    var ms = Date.parse(text);
    if (!Number.isFinite(ms)) return '';
    var locale = I18N ? I18N.dateLocale(HOST.lang()) : 'ru-RU';
    try {
      return new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(new Date(ms));
    } catch (e) {
      return new Date(ms).toTimeString().slice(0, 5);
    }
  }

  function feedState(feed) {
    if (feed.lastError) return codeText(feed.lastError);
    if (!feed.lastSyncedAt) return tr('icsNeverSynced');
    var count = Number.isFinite(Number(feed.eventsCount)) ? Number(feed.eventsCount) : 0;
    return tr('icsSynced', { time: syncedTime(feed.lastSyncedAt), count: count });
  }

  function drawStatic() {
    var set = function (id, key) {
      var node = $(id);
      if (node) node.textContent = tr(key);
    };
    set('cal-feeds-howto', 'icsHowto');
    set('cal-feeds-yandex', 'icsYandex');
    set('cal-feeds-connect', 'icsConnect');
    var url = $('cal-feeds-url');
    if (url) {
      url.placeholder = tr('icsUrlPh');
      url.setAttribute('aria-label', tr('icsUrlPh'));
    }
    drawSteps();
    drawList();
  }

  function drawSteps() {
    var steps = $('cal-feeds-steps');
    if (steps) {
      steps.textContent = '';
      for (var i = 1; i <= 4; i++) {
        var key = 'icsStep_' + provider + '_' + i;
        if (tr(key) !== key) steps.appendChild(el('li', '', tr(key)));
      }
    }
    var group = $('cal-feeds-provider');
    if (group) {
      Array.prototype.forEach.call(group.querySelectorAll('button[data-provider]'), function (btn) {
        var on = btn.getAttribute('data-provider') === provider;
        btn.classList.toggle('on', on);
        btn.setAttribute('aria-pressed', on ? 'true' : 'false');
      });
    }
  }

  function drawList() {
    var list = $('cal-feeds-list');
    if (list) {
      list.textContent = '';
      feeds.forEach(function (feed) {
        var row = el('div', 'cal-feed-row' + (feed.lastError ? ' error' : ''));
        var name = el('span', 'cal-feed-name', feedName(feed));
        name.title = typeof feed.urlMasked === 'string' ? feed.urlMasked : '';
        row.appendChild(name);
        row.appendChild(el('span', 'cal-feed-state', feedState(feed)));
        var sync = el('button', 'cal-link-btn', tr('icsSyncNow'));
        sync.type = 'button';
        sync.addEventListener('click', function () { syncFeed(feed); });
        row.appendChild(sync);
        var drop = el('button', 'cal-link-btn danger', tr('icsDisconnect'));
        drop.type = 'button';
        drop.addEventListener('click', function () { disconnect(feed); });
        row.appendChild(drop);
        list.appendChild(row);
      });
    }
    var summary = $('cal-feeds-summary');
    if (summary) summary.textContent = feeds.length ? tr('icsSummaryConnected', { count: feeds.length }) : tr('icsSummary');
    HOST.scheduleHitRectsSync();
  }

  var loadRound = 0;
  function load() {
    var round = ++loadRound;
    return feedsApi('GET', '/api/v1/calendar-feeds').then(function (list) {
      return Array.isArray(list) ? list.filter(isRecord) : [];
    }, function () {
      return [];
    }).then(function (list) {
      if (round !== loadRound) return;
      feeds = list;
      drawList();
    });
  }

  function afterChange() {
    var cal = window.KAVRO_CALENDAR_UI;
    if (cal && typeof cal.reload === 'function') cal.reload();
    return load();
  }

  function feedPath(feed, tail) {
    return '/api/v1/calendar-feeds/' + encodeURIComponent(String(feed.id)) + (tail || '');
  }

  function connect() {
    var input = $('cal-feeds-url');
    var url = input ? input.value.trim() : '';
    if (url === '' || busy) return;
    busy = true;
    setStatus('icsConnecting');
    feedsApi('POST', '/api/v1/calendar-feeds', { url: url }).then(function (feed) {
      if (input) input.value = '';
      var f = isRecord(feed) ? feed : {};
      if (f.lastError) setStatus(function () { return codeText(f.lastError); }, 'err');
      else setStatus('icsConnected', 'ok', { count: Number.isFinite(Number(f.eventsCount)) ? Number(f.eventsCount) : 0 });
      return afterChange();
    }, function (e) {
      setStatus(function () { return failureText(e); }, 'err');
    }).then(function () {
      busy = false;
    }, function () {
      busy = false;
    });
  }

  function syncFeed(feed) {
    setStatus('icsSyncing');
    feedsApi('POST', feedPath(feed, '/sync'), null).then(function (reply) {
      var f = isRecord(reply) ? reply : {};
      if (f.lastError) setStatus(function () { return codeText(f.lastError); }, 'err');
      else setStatus('');
      return afterChange();
    }, function (e) {
      setStatus(function () { return failureText(e); }, 'err');
    });
  }

  function disconnect(feed) {
    feedsApi('DELETE', feedPath(feed)).then(function () {
      setStatus('icsDisconnected');
      return afterChange();
    }, function (e) {
      setStatus(function () { return failureText(e); }, 'err');
    });
  }

  function on(id, type, handler) {
    var node = $(id);
    if (node) node.addEventListener(type, handler);
  }

  on('cal-feeds-connect', 'click', connect);
  on('cal-feeds-url', 'keydown', function (e) {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    connect();
  });
  on('cal-feeds-provider', 'click', function (e) {
    var btn = e.target.closest('button[data-provider]');
    if (!btn) return;
    provider = btn.getAttribute('data-provider') === 'yandex' ? 'yandex' : 'google';
    drawSteps();
    HOST.scheduleHitRectsSync();
  });
  on('cal-feeds', 'toggle', function () {
    var section = $('cal-feeds');
    if (section && section.open) load();
    HOST.scheduleHitRectsSync();
  });
  on('calendar-btn', 'click', function () { load(); });
  HOST.onLanguageChange(drawStatic);
  drawStatic();
})();
