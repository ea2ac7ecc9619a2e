#include "framework/bridge_script.h"

#include <nlohmann/json.hpp>

#include "context/ipc.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

// Placeholders are JavaScript comments, so the template itself is valid JavaScript.
constexpr const char kFreezeSlot[] = "/*@FREEZE@*/";
constexpr const char kKeySlot[] = "/*@KEY@*/null";
constexpr const char kSeparatorSlot[] = "/*@SEPARATOR@*/null";
constexpr const char kDelimiterSlot[] = "/*@DELIMITER@*/null";

// The page never sees the web process extension's object: the script takes it and removes it
// before any script of the page runs. Everything the bridge relies on later (fetch, JSON, the
// callback table) is captured here, so a page that replaces globals cannot redirect its calls.
constexpr const char kTemplate[] = R"js((function () {
  "use strict";
  /*@FREEZE@*/
  if (Object.prototype.hasOwnProperty.call(window, "__TARVISK_BRIDGE__")) return;
  const KEY = /*@KEY@*/null;
  const native = window.__TARVISK_NATIVE__;
  try { delete window.__TARVISK_NATIVE__; } catch (e) { /* not ours to remove */ }

  const fetchFn = window.fetch.bind(window);
  const HeadersClass = window.Headers;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  const logError = console.error.bind(console);
  const ATTRIBUTE = "data-tarvisk-drag-region";

  const callbacks = new Map();
  function randomId() {
    const word = new Uint32Array(1);
    getRandomValues(word);
    return word[0];
  }
  function registerCallback(fn, once = false) {
    let id = randomId();
    while (callbacks.has(id)) id = randomId();
    callbacks.set(id, { fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }
  function settle(ok, callback, error, value) {
    unregisterCallback(ok ? error : callback);
    runCallback(ok ? callback : error, value);
  }

  const isRaw = (p) => p instanceof ArrayBuffer || ArrayBuffer.isView(p);
  const rawBytes = (p) => p instanceof ArrayBuffer ? new Uint8Array(p)
      : new Uint8Array(p.buffer, p.byteOffset, p.byteLength);

  // Once a request to the endpoint has failed (a policy forbidding ipc:, say), every later
  // call of this page goes over the message channel.
  let useChannel = false;

  function viaChannel(cmd, payload, options, callback, error) {
    if (!native) {
      settle(false, callback, error, "the message channel is not available");
      return;
    }
    const raw = isRaw(payload);
    const message = stringify({
      cmd,
      callback,
      error,
      payload: raw ? Array.from(rawBytes(payload)) : payload,
      raw,
      options: Object.assign({}, options, { endpointFailed: true }),
      invokeKey: KEY,
    });
    native.post(message, (reply) => {
      const answer = parse(reply);
      const value = answer.raw ? new Uint8Array(answer.payload).buffer : answer.payload;
      settle(answer.ok === true, callback, error, value);
    });
  }

  async function viaEndpoint(cmd, payload, options, callback, error) {
    const raw = isRaw(payload);
    const headers = new HeadersClass(options && options.headers ? options.headers : {});
    headers.set("Content-Type", raw ? "application/octet-stream" : "application/json");
    headers.set("Tarvisk-Callback", String(callback));
    headers.set("Tarvisk-Error", String(error));
    headers.set("Tarvisk-Invoke-Key", KEY);
    let response;
    try {
      response = await fetchFn("ipc://localhost/" + encode(cmd), {
        method: "POST",
        body: raw ? payload : stringify(payload),
        headers,
      });
    } catch (e) {
      useChannel = true;
      viaChannel(cmd, payload, options, callback, error);
      return;
    }
    const type = response.headers.get("Content-Type") || "";
    let value;
    if (type.startsWith("application/json")) value = await response.json();
    else if (type.startsWith("text/")) value = await response.text();
    else value = await response.arrayBuffer();
    settle(response.headers.get("Tarvisk-Response") === "ok", callback, error, value);
  }

  function invoke(cmd, payload = {}, options = {}) {
    return new Promise((resolve, reject) => {
      const callback = registerCallback(resolve, true);
      const error = registerCallback(reject, true);
      if (useChannel) {
        viaChannel(cmd, payload, options, callback, error);
        return;
      }
      viaEndpoint(cmd, payload, options, callback, error).catch((e) => {
        settle(false, callback, error, String(e));
      });
    });
  }

  // Event listeners by event name: listener id -> callback id, for the event group.
  const listeners = new Map();
  function registerListener(event, id, handlerId) {
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handlerId);
  }
  function unregisterListener(event, id) {
    const byId = listeners.get(event);
    if (!byId) return undefined;
    const handlerId = byId.get(id);
    byId.delete(id);
    if (byId.size === 0) listeners.delete(event);
    return handlerId;
  }
  function listenersOf(event) {
    const byId = listeners.get(event);
    return byId ? Array.from(byId.values()) : [];
  }

  const label = (name) => native ? native[name]() : null;
  const bridge = Object.freeze({
    invoke,
    registerCallback,
    unregisterCallback,
    runCallback,
    get windowLabel() { return label("windowLabel"); },
    get webviewLabel() { return label("webviewLabel"); },
    pathSeparator: /*@SEPARATOR@*/null,
    pathDelimiter: /*@DELIMITER@*/null,
    registerListener,
    unregisterListener,
    listeners: listenersOf,
  });
  const fixed = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, "__TARVISK__", Object.assign({ value: true }, fixed));
  Object.defineProperty(window, "__TARVISK_BRIDGE__", Object.assign({ value: bridge }, fixed));

  // Drag regions: a primary press on an element marked with anything but "false" belongs to
  // the window (a move, or maximise on a double press), not to the page.
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!target || typeof target.getAttribute !== "function") return;
    const value = target.getAttribute(ATTRIBUTE);
    if (value === null || value === "false") return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize"
                               : "plugin:window|start_dragging";
    invoke(cmd).catch(() => {});
  }, true);
})();
)js";

std::string replaced(std::string text, const std::string& slot, const std::string& value) {
  const std::size_t at = text.find(slot);
  if (at != std::string::npos) text.replace(at, slot.size(), value);
  return text;
}

}  // namespace

std::string make_bridge_script(const std::string& invoke_key, bool freeze_prototype) {
  std::string script = kTemplate;
  script = replaced(std::move(script), kFreezeSlot,
                    freeze_prototype ? "Object.freeze(Object.prototype);" : "");
  script = replaced(std::move(script), kKeySlot, context::json_text(nlohmann::json(invoke_key)));
  // The system's own, as the path group's answers use them.
  script = replaced(std::move(script), kSeparatorSlot,
                    context::json_text(nlohmann::json(platform::kPathSeparator)));
  script = replaced(std::move(script), kDelimiterSlot,
                    context::json_text(nlohmann::json(platform::kPathDelimiter)));
  return script;
}

}  // namespace tarvisk::framework
