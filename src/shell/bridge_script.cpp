#include "shell/bridge_script.h"

#include <fmt/format.h>

namespace kavro::shell {

namespace {

// @TOKEN@ is replaced by the launch's token. Kept free of page-visible state: the channel, the token
// and the listener table stay inside the closure.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  if (location.protocol !== 'kavro:' || location.host !== 'localhost') return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.kavro;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = '@TOKEN@';
  var listeners = new Map();

  function bytesOf(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  // Script messages carry no typed arrays, so raw bytes travel as base64 text. The browser's own
  // encoder (the data: URL of a blob, which also takes its copy of the bytes at once) is several
  // times faster than one written in script (bench/calendar/attachment_bench). The message leaves
  // once the bytes are encoded, so a call made right after a raw one may reach the program first:
  // a page that needs the order waits for the raw call's answer.
  function base64Of(bytes) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () {
        var url = String(reader.result);
        resolve(url.slice(url.indexOf(',') + 1));
      };
      reader.onerror = function () { reject(reader.error || new Error('the bytes could not be read')); };
      reader.readAsDataURL(new Blob([bytes]));
    });
  }

  function headersOf(options) {
    var out = {};
    var given = options && options.headers;
    if (!given) return out;
    var entries = (typeof Headers !== 'undefined' && given instanceof Headers)
      ? Array.from(given.entries()) : Object.entries(given);
    for (var i = 0; i < entries.length; i++) {
      out[String(entries[i][0]).toLowerCase()] = String(entries[i][1]);
    }
    return out;
  }

  // The reply travels as JSON text: a value crossing the message reply keeps no member order.
  function send(command, message) {
    return post(message).then(function (text) {
      var reply = typeof text === 'string' ? JSON.parse(text) : null;
      if (reply && reply.ok === true) return reply.value;
      throw (reply && 'error' in reply) ? reply.error : 'Command ' + command + ' returned no answer';
    });
  }

  function invoke(command, args, options) {
    try {
      if (typeof command !== 'string' || command === '') {
        throw new TypeError('invoke needs a command name');
      }
      var bytes = bytesOf(args);
      if (bytes) {
        var headers = headersOf(options);
        return base64Of(bytes).then(function (body64) {
          return send(command, { token: token, cmd: command, body64: body64, headers: headers });
        });
      }
      return send(command, { token: token, cmd: command, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject(new TypeError('listen needs a handler function'));
    }
    return invoke('listen', { event: event }).then(function (id) {
      listeners.set(id, { event: event, handler: handler });
      return function unlisten() {
        if (listeners.delete(id)) invoke('unlisten', { event: event, id: id }).catch(function () {});
      };
    });
  }

  function deliver(event, payloadText) {
    var payload = JSON.parse(payloadText);
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  var api = Object.freeze({ invoke: invoke, listen: listen });
  Object.defineProperty(window, '__KAVRO_SHELL__', { value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__KAVRO_SHELL_DELIVER__', { value: deliver, writable: false, configurable: false, enumerable: false });
})();
)JS";

}  // namespace

// The token goes in verbatim between single quotes, with no escaping, so it must hold no quote,
// backslash or line break; hexadecimal text, as the header asks for, meets that.
std::string bridge_script(std::string_view token) {
  std::string script(kBridgeTemplate);
  const std::string_view marker = "@TOKEN@";
  // Only the first marker is replaced, and the template holds exactly one: with token 3fa9 the
  // line var token = '@TOKEN@'; becomes var token = '3fa9';.
  script.replace(script.find(marker), marker.size(), token);
  return script;
}

// Both arguments are pasted verbatim, so each must already be a JSON string literal: with "sync"
// and "{\"n\":1}" the page calls deliver with the name sync and the text {"n":1}, which deliver
// parses. The typeof test makes the script do nothing in a page where the bridge script returned
// early, instead of failing on a call of undefined.
std::string event_delivery_script(std::string_view event_json, std::string_view payload_text_json) {
  return fmt::format(
      "typeof window.__KAVRO_SHELL_DELIVER__ === 'function' && window.__KAVRO_SHELL_DELIVER__({}, {});",
      event_json, payload_text_json);
}

}  // namespace kavro::shell
