// @ts-check
/* Rules of the sign-in and sign-up card: the consent documents and their addresses on the account
   site, the form checks, the order of the subjects, when a captcha is needed, the captcha frame's
   messages and the registration refusals the card names itself. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  // The maker's account web site; the shell admits exactly this origin as the pages' frame source.
  var ACCOUNT_SITE = 'https://account.kavro.app';
  var CAPTCHA_URL = ACCOUNT_SITE + '/captcha.html';
  // Where the account commands go while the settings name no server of their own.
  var DEFAULT_SERVER_URL = 'https://api.kavro.app';

  var DOCUMENTS = Object.freeze(['offer', 'privacy', 'personal_data', 'recording']);
  var TERMS_DOCUMENTS = Object.freeze(['offer', 'privacy', 'recording']);
  var POPULAR_SUBJECTS = Object.freeze(['math', 'english', 'russian', 'physics', 'chemistry', 'informatics']);
  var AUTH_PANES = Object.freeze(['login', 'reg1', 'reg2', 'reg3', 'captcha', 'sent']);
  var PASSWORD_MIN = 8;
  var PASSWORD_MAX = 128;
  var CAPTCHA_TIMEOUT_MS = 15000;
  var CAPTCHA_SOURCE = 'kavro-captcha';

  var LEGAL_FILES = Object.freeze({
    offer: 'offer.html',
    privacy: 'privacy.html',
    personal_data: 'personal-data.html',
    recording: 'recording.html',
    marketing: 'marketing.html',
  });

  var REGISTER_ERRORS = Object.freeze({
    consent_required: 'authErrConsent',
    captcha_failed: 'authErrCaptcha',
    captcha_unavailable: 'authErrCaptchaDown',
    email_unavailable: 'authErrMail',
    invite_code_invalid: 'authErrInvite',
    invite_code_own: 'authErrInviteOwn',
  });

  // One or more characters other than white space and "@", one "@", then a domain without either
  // that holds a full stop followed by at least two such characters up to the end.
  var EMAIL = /^[^\s@]+@[^\s@]*\.[^\s@]{2,}$/;
  var LOCAL_HOSTS = ['localhost', '127.0.0.1', '::1'];

  function own(table, key) {
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);
  }
  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function legalUrl(doc) {
    return own(LEGAL_FILES, doc) ? ACCOUNT_SITE + '/legal/' + LEGAL_FILES[doc] : null;
  }

  function normalizeInvite(raw) {
    return text(raw).replace(/[\s\-_]+/g, '').toUpperCase();
  }

  function checkStart(form) {
    var f = form || {};
    if (text(f.name).trim() === '') return 'authErrName';
    if (!EMAIL.test(text(f.email).trim())) return 'authErrEmail';
    var password = text(f.password);
    if (password.length < PASSWORD_MIN || password.length > PASSWORD_MAX) return 'authErrPassword';
    if (text(f.repeat) !== password) return 'authErrPasswordMatch';
    return null;
  }

  function canRegister(ticks) {
    var t = ticks || {};
    return t.terms === true && t.personalData === true;
  }

  function checkConsents(ticks) {
    return canRegister(ticks) ? null : 'authErrConsent';
  }

  function acceptedDocuments(ticks) {
    var t = ticks || {};
    var list = t.terms === true ? TERMS_DOCUMENTS.slice() : [];
    if (t.personalData === true) list.push('personal_data');
    if (t.marketing === true) list.push('marketing');
    return list;
  }

  function distinctSlugs(slugs) {
    var seen = [];
    (Array.isArray(slugs) ? slugs : []).forEach(function (slug) {
      var s = text(slug).trim();
      if (s !== '' && seen.indexOf(s) < 0) seen.push(s);
    });
    return seen;
  }

  function checkSubjects(slugs) {
    return distinctSlugs(slugs).length > 0 ? null : 'authErrSubjects';
  }

  function subjectOrder(slugs) {
    var all = distinctSlugs(slugs);
    var popular = POPULAR_SUBJECTS.filter(function (s) { return all.indexOf(s) >= 0; });
    return popular.concat(all.filter(function (s) { return POPULAR_SUBJECTS.indexOf(s) < 0; }));
  }

  function needsCaptcha(serverUrl) {
    var host;
    try {
      host = new URL(text(serverUrl).trim()).hostname;
    } catch (e) {
      return true;
    }
    host = host.replace(/^\[/, '').replace(/\]$/, '').toLowerCase();
    return LOCAL_HOSTS.indexOf(host) < 0;
  }

  // A window message from the captcha frame, or null for anything the card must not believe.
  function parseCaptchaMessage(event, frameWindow) {
    if (!event || event.origin !== ACCOUNT_SITE) return null;
    if (!frameWindow || event.source !== frameWindow) return null;
    var data = event.data;
    if (data === null || typeof data !== 'object' || data.source !== CAPTCHA_SOURCE) return null;
    if (data.type === 'ready') return { type: 'ready' };
    if (data.type === 'expired') return { type: 'expired' };
    if (data.type === 'token' && typeof data.token === 'string' && data.token !== '') {
      return { type: 'token', token: data.token };
    }
    return null;
  }

  function registerError(err) {
    var code = err !== null && typeof err === 'object' ? err.code : undefined;
    return own(REGISTER_ERRORS, code) ? [REGISTER_ERRORS[code], {}] : null;
  }

  var api = Object.freeze({
    ACCOUNT_SITE: ACCOUNT_SITE,
    CAPTCHA_URL: CAPTCHA_URL,
    DEFAULT_SERVER_URL: DEFAULT_SERVER_URL,
    DOCUMENTS: DOCUMENTS,
    TERMS_DOCUMENTS: TERMS_DOCUMENTS,
    POPULAR_SUBJECTS: POPULAR_SUBJECTS,
    AUTH_PANES: AUTH_PANES,
    PASSWORD_MIN: PASSWORD_MIN,
    PASSWORD_MAX: PASSWORD_MAX,
    CAPTCHA_TIMEOUT_MS: CAPTCHA_TIMEOUT_MS,
    legalUrl: legalUrl,
    normalizeInvite: normalizeInvite,
    checkStart: checkStart,
    canRegister: canRegister,
    checkConsents: checkConsents,
    acceptedDocuments: acceptedDocuments,
    checkSubjects: checkSubjects,
    subjectOrder: subjectOrder,
    needsCaptcha: needsCaptcha,
    parseCaptchaMessage: parseCaptchaMessage,
    registerError: registerError,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_AUTH_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
