// @ts-check
/* Failures of commands, account errors and relayed server replies as message keys, so that an
   unreachable server, a fault on the server and a refused credential never read the same, and the
   server's developer sentences never reach the tutor. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  // Login sessions issued by the server begin with this prefix; anything else is an older token.
  var SESSION_PREFIX = 'kvs1_';
  var CODE = /^[a-z][a-z0-9_]*$/;

  /** @param {unknown} token @returns {'logged_out' | 'session' | 'legacy'} */
  function credentialKind(token) {
    var text = typeof token === 'string' ? token.trim() : '';
    if (text === '') return 'logged_out';
    return text.indexOf(SESSION_PREFIX) === 0 ? 'session' : 'legacy';
  }

  /** @type {Record<string, string>} */
  var ACCOUNT_KEYS = {
    invalid_credentials: 'acctErrInvalid',
    email_taken: 'acctErrEmailTaken',
    validation: 'acctErrValidation',
    registration_disabled: 'acctErrRegDisabled',
    not_logged_in: 'acctErrNotLoggedIn',
    forbidden: 'acctErrForbidden',
    lesson_active: 'acctErrLessonActive',
    pending_other_account: 'acctErrPending',
  };

  /** @param {unknown} value @returns {string} */
  function textOf(value) {
    if (value === null || value === undefined) return '';
    return String(value);
  }

  // [message key, placeholder values] for a failed account command.
  /** @param {any} err @returns {any[]} [message key, placeholder values] */
  function accountErrorMessage(err) {
    var isObject = err !== null && typeof err === 'object';
    var kind = isObject ? err.kind : undefined;
    if (kind === 'network') return ['acctErrNetwork', { detail: textOf(err.detail) }];
    if (kind === 'rate_limited') {
      var sec = Number(err.retryAfterSec);
      return ['acctErrRateLimited', { sec: sec > 0 ? sec : 60 }];
    }
    if (typeof kind === 'string' && Object.prototype.hasOwnProperty.call(ACCOUNT_KEYS, kind)) {
      return [ACCOUNT_KEYS[kind], {}];
    }
    var detail = isObject ? textOf(err.detail) : '';
    if (detail === '') detail = isObject ? textOf(err.message || '') : textOf(err);
    return ['acctErrServer', { detail: detail }];
  }

  /** @param {unknown} status @returns {string} */
  function statusKey(status) {
    var s = Number(status);
    if (s === 401 || s === 403) return 'apiErr_auth';
    if (s === 404) return 'apiErr_notFound';
    if (s === 400 || s === 409 || s === 422) return 'apiErr_invalid';
    if (s === 429) return 'apiErr_rateLimit';
    if (s >= 500) return 'apiErr_server';
    return 'apiErr_generic';
  }

  // The key for a failed relayed reply: the server's code when the table knows it, else its status class.
  /**
   * @param {unknown} status @param {unknown} detail @param {((key: string) => boolean) | undefined} hasKey
   * @param {string} [prefix] @returns {string}
   */
  function apiErrorKey(status, detail, hasKey, prefix) {
    var pre = typeof prefix === 'string' && prefix !== '' ? prefix : 'calErr_';
    if (typeof detail === 'string') {
      var code = detail.trim();
      if (CODE.test(code) && typeof hasKey === 'function' && hasKey(pre + code)) return pre + code;
    }
    return statusKey(status);
  }

  // The program's own texts of a lesson start or stop that went wrong inside it (English, for the
  // log): the audio devices that did not open, and faults of its tasks and locks. Anything else that
  // is no code is a sentence the native side wrote for the tutor, in the tutor's language (the
  // refusal while an update installs), and is shown as it is.
  var AUDIO_FAULT = /^(Failed to spawn audio thread|Timed out initializing audio devices|Microphone input device not found|Microphone config error|System loopback config error|Default output device not found|No default output device|Failed to open .* audio stream|output config: |unsupported output format|open: |Audio capture already stopped|Audio thread is gone|Audio lock poisoned)/;
  var TASK_FAULT = /^(Session task join error|Session lock poisoned)/;
  /** @type {Record<string, string>} */
  var ACTION_KEYS = { start: 'sessionErrStart', stop: 'sessionErrStop', extend: 'limitErrExtend' };

  // [message key, placeholder values] for a failed lesson start, stop or extension (`action`
  // "start", "stop" or "extend"), or [null, text] for a sentence already meant for the tutor.
  // `hasKey(key)` tells whether the message table has a key. Every code the native side answers
  // gets a message: a calendar or lesson code its own, "offline" the network's, "http_{status}" its
  // status class, an extension's own codes theirs, any other code the action's.
  /**
   * @param {any} err @param {string} action @param {(key: string) => boolean} [hasKey]
   * @returns {any[]} [message key, placeholder values], or [null, the tutor's sentence]
   */
  function lessonErrorMessage(err, action, hasKey) {
    var has = typeof hasKey === 'function' ? hasKey : function () { return false; };
    var isObject = err !== null && typeof err === 'object';
    var text = (isObject && typeof err.message === 'string' ? err.message : textOf(err)).trim();
    var generic = ACTION_KEYS[action] || ACTION_KEYS.start;
    if (CODE.test(text)) {
      var http = /^http_(\d{3})$/.exec(text);
      if (http) return [statusKey(Number(http[1])), {}];
      if (text === 'offline') return ['calErr_network', {}];
      if (has('calErr_' + text)) return ['calErr_' + text, {}];
      if (action === 'extend' && has('limitErr_' + text)) return ['limitErr_' + text, {}];
      return [generic, {}];
    }
    if (text === '' || TASK_FAULT.test(text)) return [generic, {}];
    if (AUDIO_FAULT.test(text)) return ['sessionErrAudio', {}];
    return [null, text];
  }

  var api = Object.freeze({
    SESSION_PREFIX: SESSION_PREFIX,
    credentialKind: credentialKind,
    accountErrorMessage: accountErrorMessage,
    apiErrorKey: apiErrorKey,
    lessonErrorMessage: lessonErrorMessage,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_CONN_STATE = api;
})(typeof window !== 'undefined' ? window : globalThis);
