// @ts-check
/* The partner tab's view: the invite code, the time earned and the tutors who joined with the code,
   from the summary of `referrals_status`. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  var I18N = typeof module === 'object' && module && module.exports ? require('./i18n.js') : root.KAVRO_I18N;

  function tr(lang, key) {
    return I18N ? I18N.t(lang, key) : key;
  }

  // Whole minutes as hours and minutes, both parts always written: "2 h 5 min", "0 h 0 min".
  function time(minutes, lang) {
    var n = Number(minutes);
    var total = isFinite(n) ? Math.max(0, Math.round(n)) : 0;
    var hours = Math.floor(total / 60);
    return hours + ' ' + tr(lang, 'unitHour') + ' ' + (total % 60) + ' ' + tr(lang, 'unitMin');
  }

  // Only a name and minutes of each referral are shown, whatever else the server sends.
  function view(body, lang) {
    var b = body && typeof body === 'object' ? body : {};
    var list = Array.isArray(b.referrals) ? b.referrals : [];
    var rows = list.map(function (r) {
      var row = r && typeof r === 'object' ? r : {};
      var name = I18N.textOf(row.name) || '—';
      return { name: name, time: time(row.minutes, lang) };
    });
    return {
      code: typeof b.code === 'string' ? b.code.toUpperCase() : '',
      total: time(b.earnedMinutes, lang),
      rows: rows,
      empty: rows.length === 0,
    };
  }

  function errorKey(reply) {
    var status = reply && typeof reply === 'object' ? reply.status : undefined;
    if (status === 'ok') return null;
    if (status === 'unauthorized') return 'ptnErrAuth';
    if (status === 'no_server') return 'ptnNoServer';
    return 'ptnErrNetwork';
  }

  function copyCaptionKey(copied) {
    return copied === true ? 'ptnCopied' : null;
  }

  var api = Object.freeze({ time: time, view: view, errorKey: errorKey, copyCaptionKey: copyCaptionKey });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_PARTNER_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
