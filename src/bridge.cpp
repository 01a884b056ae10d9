/*
 * Links a web page's script to the native commands. init_script fills the page script with the
 * invoke key, window label and settings, and the script sends that key along with its calls.
 * handle_ipc checks key, origin, permission and nesting before it parses the arguments, then runs
 * "plugin:" commands through the shell runner and hands the others to the command handlers. Events
 * travel the other way through deliver_call, which packs them for the deliver function that the
 * script installed. The same key must go to init_script and handle_ipc, or the calls are dropped.
 */
#include "bridge.hpp"

#include <stdexcept>
#include <sys/random.h>

#include "acl.hpp"
#include "config_tables.hpp"
#include "dispatch.hpp"
#include "peers.hpp"
#include "shell_commands.hpp"
#include "strict_json.hpp"

namespace sarnavel::bridge {
namespace {

// Arguments nested deeper than this are refused before they are parsed: no
// page of ours sends more than a few levels, and copying or writing a value
// recurses once per level.
constexpr int kMaxArgumentDepth = 128;

// A character's position is its digit value, from "0" for 0 to "#" for 84, so the order must not
// change. The set has no underscore, quote or backslash, but it does have "<" and "/", so a key
// still needs script_json before it goes into a script.
constexpr char kZ85[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The page side of the bridge. Values are spliced in as JSON only.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__VANTLE_INTERNALS__) return;
  var KEY = __KEY__, LABEL = __LABEL__, SETTINGS = __SETTINGS__, VERSION = __VERSION__;
  var listeners = new Map();
  // Calls go as script messages with a reply; raw bodies and calls with
  // headers of their own go as requests under the "ipc" scheme. The
  // channel is taken now, before any page script runs.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var send = handlers && handlers.vantle ? handlers.vantle.postMessage.bind(handlers.vantle) : null;
  function settle(ok, text) {
    var value;
    try { value = JSON.parse(text); } catch (e) { value = text; }
    if (ok) return value;
    throw value;
  }
  function invoke(cmd, args, options) {
    var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    if (send && !raw && !(options && options.headers)) {
      var text = JSON.stringify(args === undefined ? {} : args);
      return send([KEY, String(cmd), text === undefined ? '' : text]).then(function (answer) {
        return settle(answer.charAt(0) === '1', answer.slice(1));
      });
    }
    var headers = { 'x-vantle-key': KEY };
    var body;
    if (raw) {
      body = args;
      headers['content-type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['content-type'] = 'application/json';
    }
    if (options && options.headers) {
      Object.keys(options.headers).forEach(function (k) { headers[k.toLowerCase()] = String(options.headers[k]); });
    }
    return fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', headers: headers, body: body })
      .then(function (r) {
        return r.text().then(function (text) { return settle(r.ok, text); });
      });
  }
  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(handler);
    return Promise.resolve(function () { set.delete(handler); });
  }
  function deliver(event, payload, source) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (h) {
      try { h({ event: event, payload: payload, source: source }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  Object.defineProperty(window, '__VANTLE_INTERNALS__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: LABEL }) }),
      settings: Object.freeze(SETTINGS),
      version: VERSION,
      __deliver: deliver
    }),
    writable: false,
    configurable: false
  });

  // The global interface object, and the opener's members on it.
  var group = function (name) { return Object.freeze({ __group: name }); };
  var api = {};
  ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window']
    .forEach(function (g) { api[g] = group(g); });
  api.core = Object.freeze({ invoke: invoke });
  api.event = Object.freeze({
    listen: listen,
    emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); }
  });
  api.opener = Object.freeze({
    openPath: function (path, withApp) { return invoke('plugin:opener|open_path', { path: path, with: withApp }); },
    openUrl: function (url, withApp) { return invoke('plugin:opener|open_url', { url: url, with: withApp }); },
    revealItemInDir: function (paths) {
      return invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
    }
  });
  Object.defineProperty(window, '__VANTLE__', { value: Object.freeze(api), writable: false, configurable: false });

  // Links with target "_blank", or clicked with Ctrl or Shift, open in the
  // desktop's default handler when their scheme is a web, mail or phone one.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { a = path[i]; break; }
    }
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.toString() });
  });
})();)JS";

// Continues behind each inserted value; otherwise a value that contains the searched text would be
// replaced without end.
void replace_all(std::string& s, std::string_view what, const std::string& with) {
  size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    s.replace(pos, what.size(), with);
    pos += with.size();
  }
}

// Builds the payload from the headers and either raw bytes or parsed JSON. The type is tested as a
// prefix, so parameters after it do no harm, and a request without a content type is read as JSON.
Payload payload_of(const platform::IpcRequest& req) {
  Payload p;
  p.headers = req.headers();
  auto type = req.header("content-type").value_or("");
  if (type.rfind("application/octet-stream", 0) == 0) {
    p.is_bytes = true;
    p.bytes = req.body();
    return p;
  }
  // A body that is not JSON reads as no arguments at all.
  p.value = nlohmann::json::parse(req.body(), nullptr, false);
  if (p.value.is_discarded()) p.value = nlohmann::json();
  return p;
}

}  // namespace

// Reads four bytes as one big-endian number and writes it as five base-85 digits. The digits come
// out lowest first, so the block is filled from its end: bytes 00 00 00 56 are 86, that is 1 * 85
// + 1, and give "00011". One to three bytes left over at the end produce no output.
std::string z85_encode(const unsigned char* data, size_t n) {
  std::string out;
  out.reserve(n / 4 * 5);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::uint32_t v = (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) |
                      (std::uint32_t(data[i + 2]) << 8) | std::uint32_t(data[i + 3]);
    char block[5];
    for (int k = 4; k >= 0; --k) {
      block[k] = kZ85[v % 85];
      v /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

// Gathers the bytes in a loop because getrandom may return early. A failing source throws, so a
// partly filled key is never handed out.
std::string make_invoke_key() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("random source failed");
    }
    got += static_cast<size_t>(n);
  }
  return z85_encode(bytes, sizeof bytes);
}

// The result is both valid JSON and safe to place inside a script element. Invalid UTF-8 in the
// value is replaced, where dump would otherwise throw.
std::string script_json(const nlohmann::json& value) {
  // ensure_ascii escapes U+2028/U+2029 (and everything else non-ASCII).
  std::string s = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // "<" occurs in JSON only inside strings, where "\/" is a legal escape for "/". The parsed value
  // stays the same, but "</script>" can no longer end the element early.
  replace_all(s, "</", "<\\/");
  return s;
}

std::string init_script(const std::string& key, const std::string& label) {
  const ServiceHosts& hosts = service_hosts();
  nlohmann::json settings = {
      {"site", hosts.site},
      {"api", hosts.api},
      {"signalFeed", hosts.signal_feed},
      {"tape", hosts.tape},
      {"siteHost", hosts.site_host},
#ifdef SARNAVEL_TEST_BUILD
      {"testBuild", true},
#else
      {"testBuild", false},
#endif
  };
#ifdef SARNAVEL_TEST_BUILD
  // The key is added only when a host is set, so a page can test for its presence.
  if (!hosts.cloud.empty()) settings["cloud"] = hosts.cloud;
#endif
  std::string s = kBridgeScript;
  // Each pass also scans the values inserted before it, so an earlier value must not contain a
  // later placeholder. The values arrive as complete JSON, quotes included, which is why the
  // template has none around the placeholders.
  replace_all(s, "__KEY__", script_json(key));
  replace_all(s, "__LABEL__", script_json(label));
  replace_all(s, "__SETTINGS__", script_json(settings));
  replace_all(s, "__VERSION__", script_json(std::string(config::product().version)));
  return s;
}

// Event, payload and source travel as arguments and are never spliced into the body, so they need
// no script escaping and non-ASCII text may stay as it is. The body is a view of a string constant
// and remains valid after the return.
PageCall deliver_call(const std::string& event, const nlohmann::json& payload, const std::string& source) {
  static constexpr std::string_view kDeliverBody =
      "var bridge = window.__VANTLE_INTERNALS__;"
      "if (bridge) bridge.__deliver(event, JSON.parse(payload), source);";
  return {kDeliverBody,
          {{"event", event},
           {"payload", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
           {"source", source}}};
}

// The checks run from cheap to costly, and the body is not parsed until all have passed. A call
// that gets past the key check is answered with 200 or 400, and the page script turns the latter
// into a thrown value.
void handle_ipc(const std::shared_ptr<platform::IpcRequest>& req, const std::string& key, const AppHandle& app) {
  // Without this run's key a call is dropped unanswered.
  if (req->header("x-vantle-key") != key) {
    req->drop();
    return;
  }
  const std::string& cmd = req->command();
  const std::string& label = req->window_label();
  auto fail = [&](const std::string& text) { req->respond(400, Outcome::fail(text).wire()); };
  // A page that is not local gets the same text as a window without a grant, so the answer does
  // not tell the two apart.
  if (!req->from_local_page() || !acl::allowed(cmd, label)) return fail(acl::refusal(cmd));
  // Bytes are exempt because payload_of does not parse them. Both places must use the same content
  // type test, or JSON could reach the parser with its depth unchecked.
  if (req->header("content-type").value_or("").rfind("application/octet-stream", 0) != 0 &&
      !json_nesting_within(req->body(), kMaxArgumentDepth))
    return fail("arguments of command " + cmd + " are nested deeper than " + std::to_string(kMaxArgumentDepth) +
                " levels");

  // Shell commands return their outcome directly, so the answer is sent before this function ends.
  if (cmd.rfind("plugin:", 0) == 0) {
    Outcome out = run_shell_command(cmd, label, payload_of(*req), app);
    req->respond(out.success() ? 200 : 400, out.wire());
    return;
  }
  Call call{cmd, label, Args(cmd, payload_of(*req)), app};
  // The lambda holds its own reference to the request, which keeps it alive if a handler answers
  // after this function has returned.
  auto reply = [req](const Outcome& out) { req->respond(out.success() ? 200 : 400, out.wire()); };
  // A false result means that no handler took the command, so the answer is given here.
  if (!invoke_handler(std::move(call), reply)) fail("Command " + cmd + " not found");
}

}  // namespace sarnavel::bridge
