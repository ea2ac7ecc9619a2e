// The event group: pages listen to events and emit them to each other's listeners.
#include "framework/commands/group_table.h"

namespace tarvisk::framework {
namespace {

result<std::string> event_name(const command_call& call) {
  auto event = command_args(call).string("event");
  if (!event) return event.failure();
  if (!is_valid_event_name(event.value()))
    return invalid_arg(call, "event",
                       "event names may only hold letters, digits, `-`, `/`, `:` and `_`");
  return event.value();
}

// Absent: any target. A text: a window or web view with that label. Else
// {"kind": "any" | "any_label" | "window" | "webview", "label": …}.
result<event_target> target(const command_call& call) {
  const nlohmann::json& value = command_args(call).any("target");
  if (value.is_null()) return event_target{};
  if (value.is_string()) return event_target{event_target::kind::any_label, value.get<std::string>()};
  if (!value.is_object())
    return invalid_arg(call, "target",
                       "expected a label or a target object, found " + json_type_name(value));
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string())
    return invalid_arg(call, "target", "a target needs a `kind`");
  std::string k = kind->get<std::string>();
  if (k == "any") return event_target{};
  event_target t;
  if (k == "any_label")
    t.type = event_target::kind::any_label;
  else if (k == "window")
    t.type = event_target::kind::window;
  else if (k == "webview")
    t.type = event_target::kind::webview;
  else
    return invalid_arg(call, "target", "unknown target kind `" + k + "`");
  auto label = value.find("label");
  if (label == value.end() || !label->is_string())
    return invalid_arg(call, "target", "a `" + k + "` target needs a `label`");
  t.label = label->get<std::string>();
  return t;
}

command_result listen(const command_call& call) {
  auto event = event_name(call);
  if (!event) return event.failure();
  auto on = target(call);
  if (!on) return on.failure();
  auto handler = command_args(call).u32("handler");
  if (!handler) return handler.failure();
  return call.app.builtins().events.listen(event.value(), on.value(), call.webview_label,
                                           handler.value());
}

command_result unlisten(const command_call& call) {
  auto event = event_name(call);
  if (!event) return event.failure();
  auto id = command_args(call).u32("event_id");
  if (!id) return id.failure();
  // A listener already gone is no error: pages unlisten in cleanup code that may run twice.
  call.app.builtins().events.unlisten(event.value(), id.value());
  return nlohmann::json();
}

command_result deliver(const command_call& call, const std::string& event,
                       const event_target& to) {
  nlohmann::json payload = command_args(call).any("payload");
  for (const event_listener& l : call.app.builtins().events.reached(event, to))
    run_page_callback(call.app, l.webview, l.handler,
                      {{"event", event}, {"id", l.id}, {"payload", payload}});
  return nlohmann::json();
}

command_result emit(const command_call& call) {
  auto event = event_name(call);
  if (!event) return event.failure();
  return deliver(call, event.value(), event_target{});
}

command_result emit_to(const command_call& call) {
  auto event = event_name(call);
  if (!event) return event.failure();
  auto to = target(call);
  if (!to) return to.failure();
  return deliver(call, event.value(), to.value());
}

constexpr command_entry kEventCommands[] = {
    {"emit", emit},
    {"emit_to", emit_to},
    {"listen", listen},
    {"unlisten", unlisten},
};

}  // namespace

std::span<const command_entry> event_commands() { return kEventCommands; }

}  // namespace tarvisk::framework
