// The bridge's two parts run in a bare JavaScript engine, with just enough of a document to carry
// their events and a fetch and timers that the test controls: which way a call goes when the
// endpoint answers its question, refuses it, or never answers.
#include "framework/bridge_script.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "context/access.h"

namespace tarvisk::framework {
namespace {

// Only what the bridge uses of a document: events with targets, detail and cancelation, header
// records, a response, crypto, timers held until the test runs them, a fetch that answers as
// `probeMode` says, and a native object whose channel answers every call with "Corvenna".
constexpr const char kDocument[] = R"js(
var window = globalThis;
class EventTarget {
  addEventListener(type, fn) {
    if (!this.__listeners) this.__listeners = {};
    (this.__listeners[type] = this.__listeners[type] || []).push(fn);
  }
  dispatchEvent(event) {
    event.__target = this;
    for (const fn of ((this.__listeners || {})[event.type] || []).slice()) fn(event);
    return !event.__canceled;
  }
}
window.addEventListener = EventTarget.prototype.addEventListener;
class Event {
  constructor(type, init) { this.__type = type; this.__cancelable = !!(init && init.cancelable); }
  get type() { return this.__type; }
  get target() { return this.__target; }
  preventDefault() { if (this.__cancelable) this.__canceled = true; }
  stopImmediatePropagation() {}
}
class UIEvent extends Event { get detail() { return 0; } }
class MouseEvent extends UIEvent { get button() { return 0; } }
class CustomEvent extends Event {
  constructor(type, init) { super(type, init); this.__detail = init ? init.detail : null; }
  get detail() { return this.__detail; }
}
class Element { getAttribute() { return null; } }
var document = new EventTarget();
var crypto = { getRandomValues(a) {
  for (let i = 0; i < a.length; i++) a[i] = Math.floor(Math.random() * 4294967296);
  return a;
} };
class Headers {
  constructor(init) {
    this.__m = {};
    for (const k of Object.keys(init || {})) this.__m[k.toLowerCase()] = String(init[k]);
  }
  get(name) { const v = this.__m[name.toLowerCase()]; return v === undefined ? null : v; }
  forEach(fn) { for (const k of Object.keys(this.__m)) fn(this.__m[k], k); }
}
class Response {
  constructor(body, headers) { this.__body = body; this.__headers = new Headers(headers); }
  get headers() { return this.__headers; }
  text() { return Promise.resolve(this.__body); }
  arrayBuffer() { return Promise.resolve(new ArrayBuffer(0)); }
}
var timers = [];
var setTimeout = (fn, ms) => timers.push({ fn, ms });
var probeMode = "answered";
var requests = [];
var fetch = (url, init) => {
  requests.push(init.method + " " + url);
  if (init.method === "OPTIONS") {
    if (probeMode === "answered") return Promise.resolve(new Response("", {}));
    if (probeMode === "refused") return Promise.reject(new TypeError("Load failed"));
    return new Promise(() => {});
  }
  return Promise.resolve(new Response('"Corvenna"', {
    "Content-Type": "application/json", "Tarvisk-Response": "ok" }));
};
var channel = [];
var native = {
  post(message, reply) {
    channel.push(JSON.parse(message).cmd);
    Promise.resolve().then(() => reply(JSON.stringify({ ok: true, payload: "Corvenna" })));
  },
  windowLabel() { return "main"; },
  webviewLabel() { return "main"; },
};
var outcome;
Object.assign(window, { EventTarget, Event, UIEvent, MouseEvent, CustomEvent, Element, Headers,
                        Response });
)js";

class bridge_engine {
 public:
  bridge_engine() : context_(jsc_context_new(), g_object_unref) {}

  // Runs `code`; the answer of its last expression as a string, or the exception's text.
  std::string run(const std::string& code) {
    std::unique_ptr<JSCValue, decltype(&g_object_unref)> value(
        jsc_context_evaluate(context_.get(), code.data(), static_cast<gssize>(code.size())),
        g_object_unref);
    if (JSCException* thrown = jsc_context_get_exception(context_.get())) {
      std::string text = std::string("exception: ") + jsc_exception_get_message(thrown);
      jsc_context_clear_exception(context_.get());
      return text;
    }
    g_autofree char* text = jsc_value_to_string(value.get());
    return text ? text : "";
  }

 private:
  std::unique_ptr<JSCContext, decltype(&g_object_unref)> context_;
};

struct probe_row {
  const char* mode;
  // What reached the endpoint and the channel after the call settled.
  const char* requests;
  const char* channel;
};

class endpoint_probe_test : public testing::TestWithParam<probe_row> {};

TEST_P(endpoint_probe_test, a_call_takes_the_road_the_probe_leaves_open_and_never_waits_for_good) {
  const bridge_scripts scripts = make_bridge_scripts("key", false);
  bridge_engine js;
  ASSERT_EQ(js.run(std::string(kDocument) + "'document'"), "document");
  js.run(std::string("probeMode = \"") + GetParam().mode + "\";");
  ASSERT_EQ(js.run(scripts.inner + "(native); 'inner'"), "inner");
  ASSERT_EQ(js.run(scripts.page + "; 'page'"), "page");
  js.run("__TARVISK_BRIDGE__.invoke('plugin:window|title').then("
         "(v) => { outcome = 'answered ' + v; }, (e) => { outcome = 'failed ' + e; });");
  // Only the probe's time limit is pending: nothing else waits on a timer.
  EXPECT_EQ(js.run("JSON.stringify(timers.map((t) => t.ms))"),
            "[" + std::to_string(kEndpointProbeLimit.count()) + "]");
  if (std::string(GetParam().mode) == "never") {
    EXPECT_EQ(js.run("String(outcome)"), "undefined");
    js.run("timers.shift().fn();");
  }
  EXPECT_EQ(js.run("outcome"), "answered Corvenna");
  const std::string endpoint(context::kIpcEndpoint);
  std::string expected = GetParam().requests;
  for (std::size_t at; (at = expected.find("@")) != std::string::npos;)
    expected.replace(at, 1, endpoint);
  EXPECT_EQ(js.run("requests.join(', ')"), expected);
  EXPECT_EQ(js.run("channel.join(', ')"), GetParam().channel);
  // A second call goes the same way at once.
  js.run("outcome = undefined; __TARVISK_BRIDGE__.invoke('plugin:window|title').then("
         "(v) => { outcome = 'answered ' + v; });");
  EXPECT_EQ(js.run("outcome"), "answered Corvenna");
}

INSTANTIATE_TEST_SUITE_P(
    rows, endpoint_probe_test,
    testing::Values(probe_row{"answered", "OPTIONS @, POST @plugin%3Awindow%7Ctitle", ""},
                    probe_row{"refused", "OPTIONS @", "plugin:window|title"},
                    // The engine holds the pre-flight for good: the channel, once the limit passed.
                    probe_row{"never", "OPTIONS @", "plugin:window|title"}),
    [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace tarvisk::framework
