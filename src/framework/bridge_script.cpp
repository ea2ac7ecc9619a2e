#include "framework/bridge_script.h"

#include <nlohmann/json.hpp>

#include "context/access.h"
#include "context/ipc.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

// Placeholders are JavaScript comments, so the template itself is valid JavaScript.
constexpr const char kFreezeSlot[] = "/*@FREEZE@*/";
constexpr const char kKeySlot[] = "/*@KEY@*/null";
constexpr const char kSeparatorSlot[] = "/*@SEPARATOR@*/null";
constexpr const char kDelimiterSlot[] = "/*@DELIMITER@*/null";
constexpr const char kEndpointSlot[] = "/*@ENDPOINT@*/null";

// The page never sees the web process extension's object: the script takes it and removes it
// before any script of the page runs. Every built-in the bridge relies on later is captured
// here and called directly, and what carries the invoke key (request options, header records,
// channel messages) has no prototype: a page that replaces a global, a prototype method, a
// getter on Object.prototype or a toJSON sees neither the key nor the bridge's own objects.
constexpr const char kTemplate[] = R"js((function () {
  "use strict";
  /*@FREEZE@*/
  const O = Object;
  if (O.prototype.hasOwnProperty.call(window, "__TARVISK_BRIDGE__")) return;
  const KEY = /*@KEY@*/null;
  const ENDPOINT = /*@ENDPOINT@*/null;
  const native = window.__TARVISK_NATIVE__;
  try { delete window.__TARVISK_NATIVE__; } catch (e) { /* not ours to remove */ }

  const apply = Reflect.apply;
  const fetchFn = window.fetch;
  const HeadersClass = window.Headers;
  const headersForEach = HeadersClass.prototype.forEach;
  const responseHeaders = O.getOwnPropertyDescriptor(Response.prototype, "headers").get;
  const responseJson = Response.prototype.json;
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const headersGet = HeadersClass.prototype.get;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const PromiseClass = Promise;
  const promiseThen = Promise.prototype.then;
  const MapClass = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  const mapValues = Map.prototype.values;
  const mapSize = O.getOwnPropertyDescriptor(Map.prototype, "size").get;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const ArrayBufferClass = ArrayBuffer;
  const Uint8ArrayClass = Uint8Array;
  const Uint32ArrayClass = Uint32Array;
  const bufferOf = O.getOwnPropertyDescriptor(
      O.getPrototypeOf(Uint8Array.prototype), "buffer").get;
  const byteOffsetOf = O.getOwnPropertyDescriptor(
      O.getPrototypeOf(Uint8Array.prototype), "byteOffset").get;
  const byteLengthOf = O.getOwnPropertyDescriptor(
      O.getPrototypeOf(Uint8Array.prototype), "byteLength").get;
  const dataViewBuffer = O.getOwnPropertyDescriptor(DataView.prototype, "buffer").get;
  const dataViewOffset = O.getOwnPropertyDescriptor(DataView.prototype, "byteOffset").get;
  const dataViewLength = O.getOwnPropertyDescriptor(DataView.prototype, "byteLength").get;
  const DataViewClass = DataView;
  const startsWith = String.prototype.startsWith;
  const StringFn = String;
  const getRandomValues = crypto.getRandomValues;
  const cryptoObject = crypto;
  const getAttribute = Element.prototype.getAttribute;
  const ElementClass = Element;
  const preventDefault = Event.prototype.preventDefault;
  const stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  const buttonOf = O.getOwnPropertyDescriptor(MouseEvent.prototype, "button").get;
  const detailOf = O.getOwnPropertyDescriptor(UIEvent.prototype, "detail").get;
  const targetOf = O.getOwnPropertyDescriptor(Event.prototype, "target").get;
  const freeze = O.freeze;
  const keysOf = O.keys;
  const defineProperty = O.defineProperty;
  const addListener = EventTarget.prototype.addEventListener;
  const ATTRIBUTE = "data-tarvisk-drag-region";

  const callbacks = new MapClass();
  function randomId() {
    const word = new Uint32ArrayClass(1);
    apply(getRandomValues, cryptoObject, [word]);
    return word[0];
  }
  function registerCallback(fn, once = false) {
    let id = randomId();
    while (apply(mapHas, callbacks, [id])) id = randomId();
    apply(mapSet, callbacks, [id, { __proto__: null, fn, once: !!once }]);
    return id;
  }
  function unregisterCallback(id) {
    apply(mapDelete, callbacks, [id]);
  }
  function runCallback(id, value) {
    const entry = apply(mapGet, callbacks, [id]);
    if (!entry) return;
    if (entry.once) apply(mapDelete, callbacks, [id]);
    apply(entry.fn, undefined, [value]);
  }
  function settle(ok, callback, error, value) {
    unregisterCallback(ok ? error : callback);
    runCallback(ok ? callback : error, value);
  }

  const isRaw = (p) => p instanceof ArrayBufferClass || isView(p);
  function rawBytes(p) {
    if (p instanceof ArrayBufferClass) return new Uint8ArrayClass(p);
    if (p instanceof DataViewClass) {
      return new Uint8ArrayClass(apply(dataViewBuffer, p, []), apply(dataViewOffset, p, []),
                                 apply(dataViewLength, p, []));
    }
    return new Uint8ArrayClass(apply(bufferOf, p, []), apply(byteOffsetOf, p, []),
                               apply(byteLengthOf, p, []));
  }

  // The page's own headers of a call, as a record without a prototype and with lower-case
  // names, as Headers gives them, so that the bridge's own replace any the page gave. Reading
  // them may run the page's code, which is fine: nothing of the bridge is in reach yet.
  function pageHeaders(options) {
    const record = { __proto__: null };
    const given = options ? options.headers : undefined;
    if (given === undefined || given === null) return record;
    const normalised = new HeadersClass(given);
    apply(headersForEach, normalised, [(value, name) => { record[name] = value; }]);
    return record;
  }

  // Once a request to the endpoint has failed (a policy forbidding ipc:, say), every later
  // call of this page goes over the message channel.
  let useChannel = false;

  function viaChannel(cmd, payload, options, callback, error) {
    if (!native) {
      settle(false, callback, error, "the message channel is not available");
      return;
    }
    const raw = isRaw(payload);
    const copied = { __proto__: null };
    if (options !== null && typeof options === "object") {
      const names = keysOf(options);
      for (let i = 0; i < names.length; i++) copied[names[i]] = options[names[i]];
    }
    copied.endpointFailed = true;
    const message = apply(stringify, undefined, [{
      __proto__: null,
      cmd,
      callback,
      error,
      payload: raw ? arrayFrom(rawBytes(payload)) : payload,
      raw,
      options: copied,
      invokeKey: KEY,
    }]);
    apply(native.post, native, [message, (reply) => {
      const answer = apply(parse, undefined, [reply]);
      const value = answer.raw ? apply(bufferOf, new Uint8ArrayClass(answer.payload), [])
                               : answer.payload;
      settle(answer.ok === true, callback, error, value);
    }]);
  }

  async function viaEndpoint(cmd, payload, options, callback, error) {
    const raw = isRaw(payload);
    const headers = pageHeaders(options);
    headers["content-type"] = raw ? "application/octet-stream" : "application/json";
    headers["tarvisk-callback"] = StringFn(callback);
    headers["tarvisk-error"] = StringFn(error);
    headers["tarvisk-invoke-key"] = KEY;
    const body = raw ? payload : apply(stringify, undefined, [payload]);
    let response;
    try {
      response = await apply(fetchFn, window, [ENDPOINT + encode(cmd), {
        __proto__: null,
        method: "POST",
        body,
        headers,
      }]);
    } catch (e) {
      useChannel = true;
      viaChannel(cmd, payload, options, callback, error);
      return;
    }
    const answerHeaders = apply(responseHeaders, response, []);
    const type = apply(headersGet, answerHeaders, ["Content-Type"]) || "";
    let value;
    if (apply(startsWith, type, ["application/json"])) value = await apply(responseJson, response, []);
    else if (apply(startsWith, type, ["text/"])) value = await apply(responseText, response, []);
    else value = await apply(responseBytes, response, []);
    settle(apply(headersGet, answerHeaders, ["Tarvisk-Response"]) === "ok", callback, error, value);
  }

  function invoke(cmd, payload = {}, options = {}) {
    return new PromiseClass((resolve, reject) => {
      const callback = registerCallback(resolve, true);
      const error = registerCallback(reject, true);
      if (useChannel) {
        viaChannel(cmd, payload, options, callback, error);
        return;
      }
      apply(promiseThen, viaEndpoint(cmd, payload, options, callback, error), [undefined, (e) => {
        settle(false, callback, error, StringFn(e));
      }]);
    });
  }

  // Event listeners by event name: listener id -> callback id, for the event group.
  const listeners = new MapClass();
  function registerListener(event, id, handlerId) {
    if (!apply(mapHas, listeners, [event])) apply(mapSet, listeners, [event, new MapClass()]);
    apply(mapSet, apply(mapGet, listeners, [event]), [id, handlerId]);
  }
  function unregisterListener(event, id) {
    const byId = apply(mapGet, listeners, [event]);
    if (!byId) return undefined;
    const handlerId = apply(mapGet, byId, [id]);
    apply(mapDelete, byId, [id]);
    if (apply(mapSize, byId, []) === 0) apply(mapDelete, listeners, [event]);
    return handlerId;
  }
  function listenersOf(event) {
    const byId = apply(mapGet, listeners, [event]);
    return byId ? arrayFrom(apply(mapValues, byId, [])) : [];
  }

  const label = (name) => native ? apply(native[name], native, []) : null;
  const bridge = freeze({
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
  const fixed = (value) => ({ __proto__: null, value, enumerable: false, writable: false,
                              configurable: false });
  defineProperty(window, "__TARVISK__", fixed(true));
  defineProperty(window, "__TARVISK_BRIDGE__", fixed(bridge));

  // Drag regions: a primary press on an element marked with anything but "false" belongs to
  // the window (a move, or maximise on a double press), not to the page.
  apply(addListener, window, ["mousedown", (e) => {
    if (apply(buttonOf, e, []) !== 0) return;
    const target = apply(targetOf, e, []);
    if (!(target instanceof ElementClass)) return;
    const value = apply(getAttribute, target, [ATTRIBUTE]);
    if (value === null || value === "false") return;
    apply(preventDefault, e, []);
    apply(stopImmediatePropagation, e, []);
    const cmd = apply(detailOf, e, []) === 2 ? "plugin:window|internal_toggle_maximize"
                                             : "plugin:window|start_dragging";
    apply(promiseThen, invoke(cmd), [undefined, () => {}]);
  }, true]);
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
  script = replaced(std::move(script), kEndpointSlot,
                    context::json_text(nlohmann::json(std::string(context::kIpcEndpoint))));
  // The system's own, as the path group's answers use them.
  script = replaced(std::move(script), kSeparatorSlot,
                    context::json_text(nlohmann::json(platform::kPathSeparator)));
  script = replaced(std::move(script), kDelimiterSlot,
                    context::json_text(nlohmann::json(platform::kPathDelimiter)));
  return script;
}

}  // namespace tarvisk::framework
