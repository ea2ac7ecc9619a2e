// The web process extension: gives every page its view's labels and carries message-channel
// calls to the view together with the address of the document that made them.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "bridge_messages.h"
#include "platform/gtk/gobject_ptr.h"

namespace tarvisk::webkit {
namespace {

constexpr char kWindowLabelKey[] = "tarvisk-window-label";
constexpr char kWebviewLabelKey[] = "tarvisk-webview-label";
// The script world of the bridge's inner part: the DOM is shared with the page, but no global,
// prototype or built-in of the page's world is.
constexpr char kBridgeWorld[] = "tarvisk-bridge";
// Set on the bridge world's window object once its inner part runs there, so that a document
// that takes over a window object keeps the inner part (and the address) it had.
constexpr char kInnerMarker[] = "__tarviskInner";
// Set on a frame once its window object was cleared for the first time.
constexpr char kClearedKey[] = "tarvisk-cleared";

// The inner part's source, a function expression given by the engine module at start-up, and
// the world it runs in.
std::string inner_script;
WebKitScriptWorld* bridge_world = nullptr;

using tarvisk::platform::gtk::gobject_ptr;

// One window object of a frame: its page and frame (weakly: either may go before the functions
// that refer to them), the window object itself (weakly) and the address of the document it
// was made for. A call counts for that document only while this window object is still the
// frame's current one: a page that kept a frame's bridge and then sent the frame elsewhere
// gets nothing through it, whatever the frame shows now.
struct frame_binding {
  GWeakRef page;
  GWeakRef frame;
  gobject_ptr<JSCWeakValue> window;
  std::string address;

  frame_binding(WebKitWebPage* p, WebKitFrame* f, JSCValue* global, std::string at)
      : window(jsc_weak_value_new(global)), address(std::move(at)) {
    g_weak_ref_init(&page, p);
    g_weak_ref_init(&frame, f);
  }
  ~frame_binding() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }

  // Whether this window object is still the one that `f` shows. Each window object has a
  // context of its own.
  bool current_in(WebKitFrame* f) const {
    gobject_ptr<JSCValue> global(jsc_weak_value_get_value(window.get()));
    gobject_ptr<JSCContext> now(
        webkit_frame_get_js_context_for_script_world(f, webkit_script_world_get_default()));
    return global && now && jsc_value_get_context(global.get()) == now.get();
  }
};
using binding_ref = std::shared_ptr<frame_binding>;

void free_binding(gpointer data) { delete static_cast<binding_ref*>(data); }

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::kLabelsMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return FALSE;
  const char* window = nullptr;
  const char* webview = nullptr;
  g_variant_get(params, "(&s&s)", &window, &webview);
  g_object_set_data_full(G_OBJECT(page), kWindowLabelKey, g_strdup(window), g_free);
  g_object_set_data_full(G_OBJECT(page), kWebviewLabelKey, g_strdup(webview), g_free);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

// Read when called, not when the window object was made: a pop-up keeps its first window
// object, made before its labels arrived.
char* page_label(binding_ref* binding, const char* key) {
  gobject_ptr<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&(*binding)->page)));
  if (!page) return nullptr;
  return g_strdup(static_cast<const char*>(g_object_get_data(G_OBJECT(page.get()), key)));
}

char* window_label(gpointer data) noexcept {
  return page_label(static_cast<binding_ref*>(data), kWindowLabelKey);
}

char* webview_label(gpointer data) noexcept {
  return page_label(static_cast<binding_ref*>(data), kWebviewLabelKey);
}

void on_reply(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  gobject_ptr<JSCValue> reply_fn(static_cast<JSCValue*>(data));
  gobject_ptr<WebKitUserMessage> reply(webkit_web_page_send_message_to_view_finish(
      WEBKIT_WEB_PAGE(source), res, nullptr));
  if (!reply) return;  // the view went away, or held the call without an answer
  GVariant* params = webkit_user_message_get_parameters(reply.get());
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return;
  const char* kind = nullptr;
  const char* text = nullptr;
  g_variant_get(params, "(&s&s)", &kind, &text);
  JSCContext* js = jsc_value_get_context(reply_fn.get());
  if (g_strcmp0(kind, bridge::kReplyAnswer) == 0) {
    gobject_ptr<JSCValue> result(
        jsc_value_function_call(reply_fn.get(), G_TYPE_STRING, text, G_TYPE_NONE));
  } else {
    // The text goes in as an argument, never as script.
    gobject_ptr<JSCValue> console(jsc_context_get_value(js, "console"));
    if (console && jsc_value_is_object(console.get())) {
      gobject_ptr<JSCValue> result(jsc_value_object_invoke_method(console.get(), "error", G_TYPE_STRING,
                                                            text, G_TYPE_NONE));
    }
  }
  jsc_context_clear_exception(js);
}

// post(message, reply): sends a call to the view with the address of the document that made
// it; reply(text) runs with the answer. A call from a window object that its frame no longer
// shows is dropped: it gets no answer and runs nothing.
void post(const char* message, JSCValue* reply, gpointer data) noexcept {
  const binding_ref& binding = *static_cast<binding_ref*>(data);
  gobject_ptr<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page)));
  gobject_ptr<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
  if (!page || !frame || !message || !reply || !jsc_value_is_function(reply)) return;
  if (!binding->current_in(frame.get())) return;
  WebKitUserMessage* call = webkit_user_message_new(
      bridge::kCallMessage, g_variant_new("(ss)", message, binding->address.c_str()));
  webkit_web_page_send_message_to_view(page.get(), call, nullptr, on_reply, g_object_ref(reply));
}

// Whether `frame` shows its first empty document: the one every frame and pop-up has before its
// first load, which runs no bridge and whose window object the opener may have prepared. It is
// the first whose window object a frame clears, and its address is about:blank. A frame that
// loads about:blank later (a frame without an address does at once) shows a document of its own.
bool first_empty_document(WebKitFrame* frame, const char* uri) {
  const bool first = !g_object_get_data(G_OBJECT(frame), kClearedKey);
  g_object_set_data(G_OBJECT(frame), kClearedKey, GINT_TO_POINTER(1));
  return first && (!uri || !*uri || g_strcmp0(uri, "about:blank") == 0);
}

// Gives the document that a window object of the page's world was made for its bridge's inner
// part, in the bridge's own world: a native object bound to this document goes to the inner
// part's function, and nothing of either is ever defined where a page script can reach it.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  const char* uri = webkit_frame_get_uri(frame);
  if (first_empty_document(frame, uri) || inner_script.empty()) return;
  gobject_ptr<JSCContext> js(webkit_frame_get_js_context_for_script_world(frame, bridge_world));
  gobject_ptr<JSCValue> inner_global(jsc_context_get_global_object(js.get()));
  if (jsc_value_object_has_property(inner_global.get(), kInnerMarker)) return;
  gobject_ptr<JSCContext> page_js(webkit_frame_get_js_context_for_script_world(frame, world));
  gobject_ptr<JSCValue> page_global(jsc_context_get_global_object(page_js.get()));
  auto binding = std::make_shared<frame_binding>(page, frame, page_global.get(), uri);

  gobject_ptr<JSCValue> native(jsc_value_new_object(js.get(), nullptr, nullptr));
  gobject_ptr<JSCValue> post_fn(jsc_value_new_function(js.get(), "post", G_CALLBACK(post),
                                                 new binding_ref(binding), free_binding,
                                                 G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
  gobject_ptr<JSCValue> window_fn(jsc_value_new_function(js.get(), "windowLabel",
                                                   G_CALLBACK(window_label),
                                                   new binding_ref(binding), free_binding,
                                                   G_TYPE_STRING, 0));
  gobject_ptr<JSCValue> webview_fn(jsc_value_new_function(js.get(), "webviewLabel",
                                                    G_CALLBACK(webview_label),
                                                    new binding_ref(binding), free_binding,
                                                    G_TYPE_STRING, 0));
  jsc_value_object_set_property(native.get(), "post", post_fn.get());
  jsc_value_object_set_property(native.get(), "windowLabel", window_fn.get());
  jsc_value_object_set_property(native.get(), "webviewLabel", webview_fn.get());

  gobject_ptr<JSCValue> inner(jsc_context_evaluate(js.get(), inner_script.c_str(),
                                                   static_cast<gssize>(inner_script.size())));
  if (inner && jsc_value_is_function(inner.get())) {
    gobject_ptr<JSCValue> done(
        jsc_value_function_call(inner.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_NONE));
  }
  if (JSCException* failed = jsc_context_get_exception(js.get())) {
    g_warning("the bridge could not be set up in %s: %s", uri, jsc_exception_get_message(failed));
    jsc_context_clear_exception(js.get());
    return;
  }
  gobject_ptr<JSCValue> yes(jsc_value_new_boolean(js.get(), TRUE));
  jsc_value_object_define_property_data(inner_global.get(), kInnerMarker,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, yes.get());
}

}  // namespace
}  // namespace tarvisk::webkit

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  using namespace tarvisk::webkit;
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
    inner_script = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  bridge_world = webkit_script_world_new_with_name(kBridgeWorld);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
