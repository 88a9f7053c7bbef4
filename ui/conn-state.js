/* Failures of commands, account errors and relayed server replies as message keys, so that an
   unreachable server, a fault on the server and a refused credential never read the same, and the
   server's developer sentences never reach the tutor. Pure: no elements, no native calls. */
(function (root) {
  'use strict';

  // Login sessions issued by the server begin with this prefix; anything else is an older token.
  var SESSION_PREFIX = 'kvs1_';
  var CODE = /^[a-z][a-z0-9_]*$/;

  function credentialKind(token) {
    var text = typeof token === 'string' ? token.trim() : '';
    if (text === '') return 'logged_out';
    return text.indexOf(SESSION_PREFIX) === 0 ? 'session' : 'legacy';
  }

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

  function textOf(value) {
    if (value === null || value === undefined) return '';
    return String(value);
  }

  // [message key, placeholder values] for a failed account command.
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
  function apiErrorKey(status, detail, hasKey, prefix) {
    var pre = typeof prefix === 'string' && prefix !== '' ? prefix : 'calErr_';
    if (typeof detail === 'string') {
      var code = detail.trim();
      if (CODE.test(code) && typeof hasKey === 'function' && hasKey(pre + code)) return pre + code;
    }
    return statusKey(status);
  }

  var api = Object.freeze({
    SESSION_PREFIX: SESSION_PREFIX,
    credentialKind: credentialKind,
    accountErrorMessage: accountErrorMessage,
    apiErrorKey: apiErrorKey,
  });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KAVRO_CONN_STATE = api;
})(typeof window !== 'undefined' ? window : this);
