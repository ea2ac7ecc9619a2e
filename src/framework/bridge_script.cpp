/*
 * Builds the two scripts of the bridge by filling slots in two JavaScript templates. A page's
 * invoke registers two one-shot callbacks, chooses the endpoint or the message channel, and sends
 * the call as an event. The inner part adds the key, carries the call out by fetch or through the
 * native object, and sends back an event with the callback ids, by which the page's part settles
 * the promise. Events are dispatched synchronously, so the inner part has to be listening before
 * the page's first call; otherwise that call is rejected at once.
 */
#include "framework/bridge_script.h"

#include <nlohmann/json.hpp>

#include "context/access.h"
#include "context/ipc.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

// Placeholders are JavaScript comments, so the templates themselves are valid JavaScript.
constexpr const char kFreezeSlot[] = "/*@FREEZE@*/";
constexpr const char kKeySlot[] = "/*@KEY@*/null";
// Becomes the bridge's pathSeparator. It is filled with a quoted and escaped literal: a backslash
// arrives as `"\\"`, whereas a bare `"\"` would leave the string open and stop the whole page
// script from parsing.
constexpr const char kSeparatorSlot[] = "/*@SEPARATOR@*/null";
// Becomes the bridge's pathDelimiter. The bridge object is frozen, so a page cannot change either
// value for the rest of the code in its document.
constexpr const char kDelimiterSlot[] = "/*@DELIMITER@*/null";
// Both parts use the endpoint. The page's part asks for the bare address with OPTIONS; the inner
// part appends the encoded command, so "plugin:window|start_dragging" is sent as
// "plugin%3Awindow%7Cstart_dragging", and the address must end where a name can follow. When fetch
// rejects, the inner part repeats the same call over the channel and keeps to the channel
// afterwards. An HTTP error status does not reject fetch, so it is answered as a failed call and
// not sent again.
constexpr const char kEndpointSlot[] = "/*@ENDPOINT@*/null";
// Cancelling is the receipt: dispatchEvent returns false for a cancelled event, and `send` negates
// that into "taken". With no listener the event stays uncancelled, and invoke rejects with "the
// bridge is not available in this document" instead of waiting. The inner part also leaves a raw
// call uncancelled when its bytes are not a buffer view.
constexpr const char kCallEventSlot[] = "/*@CALL@*/null";
// Answers name their callbacks by number, since functions cannot cross as JSON. With callback 7
// and error 9, a success drops 9, then removes 7 and runs it, so a second answer finds neither and
// does nothing. A labels reply is sent while the labels event is still being dispatched, which is
// why `label` can read the result on the line after its `send`.
constexpr const char kReplyEventSlot[] = "/*@REPLY@*/null";
// Stands where statements go, so unlike the value slots it has no placeholder value behind it. In
// both templates it comes after the captures that the inserted functions name, such as `apply`,
// `parse` and `home`; a template that lacked one of them would fail at its first message. A field
// left undefined disappears from the JSON, so an answer made of bytes arrives without a `value`.
constexpr const char kMessagesSlot[] = "/*@MESSAGES@*/";
// Filled with a bare number, hence the `0` behind it. The timer and the OPTIONS request race, and
// the first to finish fixes endpointKnown. If the timer wins, an answer one millisecond later is
// ignored and the document stays on the channel. Calls made while the question is open share one
// promise; later calls read the stored result and are sent without waiting.
constexpr const char kProbeLimitSlot[] = "/*@PROBE_LIMIT@*/0";

// The two parts of the bridge meet through DOM events on their document: the page's part sends a
// call as a cancelable event, which the inner part cancels when it takes it, and the inner part
// sends answers and labels back the same way. Nothing the events carry is secret: a page that
// listens sees its own calls and answers. An event's detail is JSON text, or, where bytes go
// along, {text, bytes}: text crosses between script worlds as it is, while an object is cloned
// on every read there, which costs a call several times the rest of its way.
constexpr const char kCallEvent[] = "tarvisk-bridge-call";
// Both scripts take the name from this constant, so sender and listener agree. A mismatch would
// show no error: replies have no receipt and answers no time limit, so promises would stay
// pending.
constexpr const char kReplyEvent[] = "tarvisk-bridge-reply";

// Sending and reading those events, the same in both parts; each part gives it its own captured
// built-ins (apply, stringify, parse, dispatch, CustomEventClass, detailOf) and its document.
constexpr const char kMessages[] = R"js(
  // Sends `message` (and `bytes` beside it) as an event of `type` on this part's document;
  // whether nobody cancelled it.
  function sendMessage(type, message, bytes, cancelable) {
    const text = apply(stringify, undefined, [message]);
    const detail = bytes === undefined ? text : { __proto__: null, text, bytes };
    return apply(dispatch, home, [new CustomEventClass(type, {
      __proto__: null,
      detail,
      cancelable,
    })]);
  }
  // The message an event carries, with the bytes beside it as `bytes`; null for anything else.
  function readMessage(event) {
    const detail = apply(detailOf, event, []);
    const text = typeof detail === "string" ? detail
               : detail !== null && typeof detail === "object" ? detail.text : undefined;
    if (typeof text !== "string") return null;
    let message;
    try {
      message = apply(parse, undefined, [text]);
    } catch (e) {
      return null;
    }
    if (message === null || typeof message !== "object") return null;
    message.bytes = typeof detail === "object" ? detail.bytes : undefined;
    return message;
  }
)js";

// The inner part: a function of the engine's native object (post, windowLabel, webviewLabel)
// that holds the invoke key and reaches the endpoint and the message channel. Where the engine
// has script worlds it runs in one of the shell's own, apart from every page script; elsewhere
// it runs first in the page's world and relies on the built-ins it captures at its start. It
// never hands a page anything of its own: what carries the key (request options, header
// records, channel messages) is built fresh here and has no prototype.
constexpr const char kInnerTemplate[] = R"js((function (native) {
  "use strict";
  const O = Object;
  const KEY = /*@KEY@*/null;
  const ENDPOINT = /*@ENDPOINT@*/null;
  const CALL = /*@CALL@*/null;
  const REPLY = /*@REPLY@*/null;
  const apply = Reflect.apply;
  const fetchFn = window.fetch;
  const responseHeaders = O.getOwnPropertyDescriptor(Response.prototype, "headers").get;
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const headersGet = Headers.prototype.get;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const startsWith = String.prototype.startsWith;
  const keysOf = O.keys;
  const arrayFrom = Array.from;
  const promiseThen = Promise.prototype.then;
  const Uint8ArrayClass = Uint8Array;
  const isView = ArrayBuffer.isView;
  const bufferOf = O.getOwnPropertyDescriptor(
      O.getPrototypeOf(Uint8Array.prototype), "buffer").get;
  const CustomEventClass = CustomEvent;
  const detailOf = O.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const preventDefault = Event.prototype.preventDefault;
  const StringFn = String;
  // The document this part was made for: a kept bridge of a document no longer shown still
  // reaches only this part, never the window's next document.
  const home = document;

  /*@MESSAGES@*/
  function reply(message, bytes) {
    sendMessage(REPLY, message, bytes, false);
  }
  // `value` as it is, bytes (an ArrayBuffer) beside the message, or JSON text for the page's
  // part to read.
  function answer(call, ok, value, bytes, json) {
    reply({ __proto__: null, kind: "answer", callback: call.callback, error: call.error, ok,
            value, json }, bytes);
  }
  // The page's headers of a call, copied into a record of our own before the key joins them.
  function headersOf(call) {
    const record = { __proto__: null };
    const given = call.headers;
    if (given !== null && typeof given === "object") {
      const names = keysOf(given);
      for (let i = 0; i < names.length; i++) record[names[i]] = StringFn(given[names[i]]);
    }
    return record;
  }

  // Once a request to the endpoint has failed, every later call of this document goes over the
  // message channel, as do the calls of a document whose own policy forbids the endpoint (the
  // page's part says so: this world's requests are not bound by the page's policy).
  let useChannel = false;

  function viaChannel(call) {
    if (!native) {
      answer(call, false, "the message channel is not available");
      return;
    }
    const raw = call.raw === true;
    let payload;
    if (raw) payload = arrayFrom(new Uint8ArrayClass(call.bytes));
    else if (typeof call.body === "string") payload = apply(parse, undefined, [call.body]);
    const message = apply(stringify, undefined, [{
      __proto__: null,
      cmd: call.cmd,
      callback: call.callback,
      error: call.error,
      payload,
      raw,
      options: { __proto__: null, headers: headersOf(call), endpointFailed: true },
      invokeKey: KEY,
    }]);
    apply(native.post, native, [message, (text) => {
      const got = apply(parse, undefined, [text]);
      if (got.raw) answer(call, got.ok === true, undefined,
                          apply(bufferOf, new Uint8ArrayClass(got.payload), []));
      else answer(call, got.ok === true, got.payload);
    }]);
  }

  async function viaEndpoint(call) {
    const raw = call.raw === true;
    const headers = headersOf(call);
    headers["content-type"] = raw ? "application/octet-stream" : "application/json";
    headers["tarvisk-callback"] = StringFn(call.callback);
    headers["tarvisk-error"] = StringFn(call.error);
    headers["tarvisk-invoke-key"] = KEY;
    let response;
    try {
      response = await apply(fetchFn, window, [ENDPOINT + encode(call.cmd), {
        __proto__: null,
        method: "POST",
        body: raw ? call.bytes : call.body,
        headers,
      }]);
    } catch (e) {
      useChannel = true;
      viaChannel(call);
      return;
    }
    const answerHeaders = apply(responseHeaders, response, []);
    const type = apply(headersGet, answerHeaders, ["Content-Type"]) || "";
    const ok = apply(headersGet, answerHeaders, ["Tarvisk-Response"]) === "ok";
    if (apply(startsWith, type, ["application/json"]))
      answer(call, ok, await apply(responseText, response, []), undefined, true);
    else if (apply(startsWith, type, ["text/"])) answer(call, ok, await apply(responseText, response, []));
    else answer(call, ok, undefined, await apply(responseBytes, response, []));
  }

  apply(addListener, home, [CALL, (event) => {
    const call = readMessage(event);
    if (!call) return;
    if (call.kind === "labels") {
      apply(preventDefault, event, []);
      reply({ __proto__: null, kind: "labels",
              window: native ? apply(native.windowLabel, native, []) : null,
              webview: native ? apply(native.webviewLabel, native, []) : null });
      return;
    }
    if (call.kind !== "invoke") return;
    if (call.raw === true && !isView(call.bytes)) return;
    apply(preventDefault, event, []);
    if (useChannel || call.channel === true) {
      viaChannel(call);
      return;
    }
    apply(promiseThen, viaEndpoint(call), [undefined, (e) => {
      answer(call, false, StringFn(e));
    }]);
  }]);
}))js";

// The page's part: the marker and the frozen bridge object, the callbacks and event
// bookkeeping, and drag regions. It holds no key and no native object: a call goes to the inner
// part as an event. Every built-in it relies on later is captured here and called directly.
constexpr const char kPageTemplate[] = R"js((function () {
  "use strict";
  /*@FREEZE@*/
  const O = Object;
  if (O.prototype.hasOwnProperty.call(window, "__TARVISK_BRIDGE__")) return;
  const CALL = /*@CALL@*/null;
  const REPLY = /*@REPLY@*/null;
  const ENDPOINT = /*@ENDPOINT@*/null;

  const apply = Reflect.apply;
  const fetchFn = window.fetch;
  const setTimer = window.setTimeout;
  const HeadersClass = window.Headers;
  const headersForEach = HeadersClass.prototype.forEach;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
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
  const StringFn = String;
  const getRandomValues = crypto.getRandomValues;
  const cryptoObject = crypto;
  const CustomEventClass = CustomEvent;
  const detailOf = O.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const getAttribute = Element.prototype.getAttribute;
  const ElementClass = Element;
  const preventDefault = Event.prototype.preventDefault;
  const stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  const buttonOf = O.getOwnPropertyDescriptor(MouseEvent.prototype, "button").get;
  const detailOfUi = O.getOwnPropertyDescriptor(UIEvent.prototype, "detail").get;
  const targetOf = O.getOwnPropertyDescriptor(Event.prototype, "target").get;
  const freeze = O.freeze;
  const defineProperty = O.defineProperty;
  const addListener = EventTarget.prototype.addEventListener;
  const ATTRIBUTE = "data-tarvisk-drag-region";
  // The document this bridge was made for: a kept bridge talks to its own inner part, never to
  // the next document's.
  const home = document;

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

  /*@MESSAGES@*/
  // Sends `message` (and `bytes`, a Uint8Array) to the inner part; whether it took it.
  function send(message, bytes) {
    return !sendMessage(CALL, message, bytes, true);
  }
  let labels = null;  // filled in by the inner part's answer to a labels event
  apply(addListener, home, [REPLY, (event) => {
    const reply = readMessage(event);
    if (!reply) return;
    if (reply.kind === "labels") {
      labels = reply;
      return;
    }
    if (reply.kind !== "answer") return;
    let value = reply.value;
    if (reply.bytes !== undefined) {
      value = reply.bytes;
    } else if (reply.json === true) {
      try {
        value = apply(parse, undefined, [value]);
      } catch (e) {
        settle(false, reply.callback, reply.error, StringFn(e));
        return;
      }
    }
    settle(reply.ok === true, reply.callback, reply.error, value);
  }]);
  // Read when asked, not once: a form's labels reach its page after its first document starts.
  function label(name) {
    labels = null;
    send({ __proto__: null, kind: "labels" });
    const got = labels;
    labels = null;
    return got ? got[name] : null;
  }

  // Whether this document's own policy lets it reach the endpoint, asked once with a request
  // that runs no command and carries nothing of the bridge. Where it does not, calls go over
  // the message channel, as they would if the endpoint were reached from here. An engine may
  // hold a request's pre-flight without ever answering it: a question still open after
  // PROBE_LIMIT_MS counts as no, so that calls never wait on it.
  // Known once decided: later calls go at once.
  const PROBE_LIMIT_MS = /*@PROBE_LIMIT@*/0;
  let endpointOpen = null;
  let endpointKnown = null;
  function endpointAllowed() {
    if (!endpointOpen) {
      endpointOpen = new PromiseClass((decide) => {
        const settleOnce = (open) => {
          if (endpointKnown !== null) return;
          endpointKnown = open;
          decide(open);
        };
        apply(setTimer, window, [() => settleOnce(false), PROBE_LIMIT_MS]);
        apply(promiseThen, apply(fetchFn, window, [ENDPOINT, {
          __proto__: null,
          method: "OPTIONS",
        }]), [() => settleOnce(true), () => settleOnce(false)]);
      });
    }
    return endpointOpen;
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
  // names, as Headers gives them, so that the bridge's own replace any the page gave.
  function pageHeaders(options) {
    const record = { __proto__: null };
    const given = options ? options.headers : undefined;
    if (given === undefined || given === null) return record;
    const normalised = new HeadersClass(given);
    apply(headersForEach, normalised, [(value, name) => { record[name] = value; }]);
    return record;
  }

  function invoke(cmd, payload = {}, options = {}) {
    return new PromiseClass((resolve, reject) => {
      const callback = registerCallback(resolve, true);
      const error = registerCallback(reject, true);
      let call;
      let bytes;
      try {
        const raw = isRaw(payload);
        if (raw) bytes = rawBytes(payload);
        call = {
          __proto__: null,
          kind: "invoke",
          cmd: StringFn(cmd),
          callback,
          error,
          raw,
          // JSON is made here, so that the page's own toJSON and replacer rules hold.
          body: raw ? undefined : apply(stringify, undefined, [payload]),
          headers: pageHeaders(options),
        };
      } catch (e) {
        settle(false, callback, error, StringFn(e));
        return;
      }
      const go = (allowed) => {
        call.channel = !allowed;
        if (!send(call, bytes)) {
          settle(false, callback, error, "the bridge is not available in this document");
        }
      };
      if (endpointKnown !== null) {
        go(endpointKnown);
        return;
      }
      try {
        apply(promiseThen, endpointAllowed(), [go, () => go(false)]);
      } catch (e) {
        go(false);
      }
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

  const bridge = freeze({
    invoke,
    registerCallback,
    unregisterCallback,
    runCallback,
    get windowLabel() { return label("window"); },
    get webviewLabel() { return label("webview"); },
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
    const cmd = apply(detailOfUi, e, []) === 2 ? "plugin:window|internal_toggle_maximize"
                                               : "plugin:window|start_dragging";
    apply(promiseThen, invoke(cmd), [undefined, () => {}]);
  }, true]);
})();
)js";

// Replaces the first occurrence of `slot`, so a slot may appear once in a template; a second one
// would keep its placeholder value. A missing slot leaves the text as it was, without any error.
// The text is taken by value and returned, so callers that move it in avoid copying a whole
// script.
std::string replaced(std::string text, const std::string& slot, const std::string& value) {
  const std::size_t at = text.find(slot);
  // Without the test, a missing slot would make replace throw std::out_of_range.
  if (at != std::string::npos) text.replace(at, slot.size(), value);
  return text;
}

// A JSON string is also a JavaScript string literal, so the result can stand wherever a template
// expects a value. The quotes belong to it: `a"b` becomes `"a\"b"`, and a slot must not be put
// inside quotes.
std::string json_string(const std::string& text) { return context::json_text(nlohmann::json(text)); }

}  // namespace

// The two results are run differently. The page's script calls itself, while the inner one is a
// function expression that does nothing until it is called with the native object. It also accepts
// null there: labels are then null, and calls sent over the channel fail with "the message channel
// is not available". The freeze setting affects just the page's script.
bridge_scripts make_bridge_scripts(const std::string& invoke_key, bool freeze_prototype) {
  // Positional, the page's template before the inner one. The strings are copies, so the templates
  // stay unfilled for another call.
  bridge_scripts scripts{kPageTemplate, kInnerTemplate};
  // Pointers, so that each replacement is stored in `scripts` itself; these four slots occur in
  // both templates.
  for (std::string* script : {&scripts.page, &scripts.inner}) {
    *script = replaced(std::move(*script), kMessagesSlot, kMessages);
    *script = replaced(std::move(*script), kCallEventSlot, json_string(kCallEvent));
    *script = replaced(std::move(*script), kReplyEventSlot, json_string(kReplyEvent));
    *script = replaced(std::move(*script), kEndpointSlot,
                       json_string(std::string(context::kIpcEndpoint)));
  }
  // The key goes into the inner script alone; the page's template has no slot for it. app_state
  // passes the same string to its call handler, so the two must keep coming from one draw.
  scripts.inner = replaced(std::move(scripts.inner), kKeySlot, json_string(invoke_key));
  // setTimeout reads the number as milliseconds, so the constant has to be counted in them: a
  // limit of 2 held in seconds would run out after 2 ms.
  scripts.page = replaced(std::move(scripts.page), kProbeLimitSlot,
                          std::to_string(kEndpointProbeLimit.count()));
  // The slot comes right after "use strict", ahead of the captures and of the early return for a
  // document that already has a bridge. Once the prototype is frozen, strict code that assigns an
  // inherited name such as toString on a plain object throws; the bridge's own `__proto__: null`
  // records inherit nothing and are not affected.
  scripts.page = replaced(std::move(scripts.page), kFreezeSlot,
                          freeze_prototype ? "Object.freeze(Object.prototype);" : "");
  // The system's own, as the path group's answers use them.
  scripts.page = replaced(std::move(scripts.page), kSeparatorSlot,
                          json_string(platform::kPathSeparator));
  scripts.page = replaced(std::move(scripts.page), kDelimiterSlot,
                          json_string(platform::kPathDelimiter));
  // By now each slot should be filled. One left over would not stop the script from loading,
  // because `null` and `0` are valid values; it would show later, for example as a request to
  // "nullcmd" when ENDPOINT stayed null.
  return scripts;
}

}  // namespace tarvisk::framework
