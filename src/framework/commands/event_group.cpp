// The event group: pages listen to events and emit them to each other's listeners.
#include "framework/commands/event_name.h"
#include "framework/commands/group_table.h"

namespace tarvisk::framework {

// Absent: any target. A text: a window or web view with that label. Else
// {"kind": "any" | "any_label" | "window" | "webview", "label": …}.
template <>
struct arg_decoder<event_target> {
  // A default in the table fails to compile, since `decode` gives absence its own meaning and
  // never reads a fallback.
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<event_target> decode(const command_call& call, const declared_arg& decl) {
    const nlohmann::json* value = find_arg(call, decl.name);
    if (!value) return event_target{};
    if (value->is_string())
      return event_target{event_target::kind::any_label, value->get<std::string>()};
    if (!value->is_object())
      return invalid_arg(call, decl.name,
                         "expected a label or a target object, found " + json_type_name(*value));
    auto kind = value->find("kind");
    if (kind == value->end() || !kind->is_string())
      return invalid_arg(call, decl.name, "a target needs a `kind`");
    std::string k = kind->get<std::string>();
    // `any` returns before the label check, so a label beside it is ignored.
    if (k == "any") return event_target{};
    event_target t;
    if (k == "any_label")
      t.type = event_target::kind::any_label;
    else if (k == "window")
      t.type = event_target::kind::window;
    else if (k == "webview")
      t.type = event_target::kind::webview;
    else
      return invalid_arg(call, decl.name, "unknown target kind `" + k + "`");
    // The three remaining kinds name something, so {"kind": "window"} alone is refused, with its
    // kind in the message.
    auto label = value->find("label");
    if (label == value->end() || !label->is_string())
      return invalid_arg(call, decl.name, "a `" + k + "` target needs a `label`");
    t.label = label->get<std::string>();
    return t;
  }
};

namespace {

// Files the page's callback id under the calling web view's label. `emit_to` later takes both from
// each listener it reaches.
command_result listen(const command_call& call, const event_name& event, const event_target& on,
                      std::uint32_t handler) {
  return call.app.builtins().events.listen(event.text, on, call.webview_label, handler);
}

command_result unlisten(const command_call& call, const event_name& event, std::uint32_t id) {
  // A listener already gone is no error: pages unlisten in cleanup code that may run twice.
  call.app.builtins().events.unlisten(event.text, id);
  return nlohmann::json();
}

command_result emit_to(const command_call& call, const event_name& event, const event_target& to,
                       const nlohmann::json& payload) {
  // Every listener reached gets the same event and payload but its own `id`. A web view that has
  // gone is skipped by `run_page_callback`, so it does not stop the others.
  for (const event_listener& l : call.app.builtins().events.reached(event.text, to))
    run_page_callback(call.app, l.webview, l.handler,
                      {{"event", event.text}, {"id", l.id}, {"payload", payload}});
  return nlohmann::json();
}

command_result emit(const command_call& call, const event_name& event,
                    const nlohmann::json& payload) {
  // A default target is also what decoding gives for an absent `target`, so this equals `emit_to`
  // without one.
  return emit_to(call, event, event_target{}, payload);
}

// The names are what pages send and need not match the parameters: `target` fills `on` in
// `listen`, and `event_id` fills `id` in `unlisten`. Arguments are paired with parameters by
// position alone, so keep each list in its handler's order.
constexpr command_entry kEventCommands[] = {
    command<emit>("emit", {arg("event"), arg("payload")}),
    command<emit_to>("emit_to", {arg("event"), arg("target"), arg("payload")}),
    command<listen>("listen", {arg("event"), arg("target"), arg("handler")}),
    command<unlisten>("unlisten", {arg("event"), arg("event_id")}),
};

}  // namespace

// The span points into a table with static storage, so it stays valid for the whole run.
std::span<const command_entry> event_commands() { return kEventCommands; }

}  // namespace tarvisk::framework
