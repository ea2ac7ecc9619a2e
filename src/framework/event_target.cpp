/*
 * Decides which listeners an emit reaches and keeps the list those decisions run over. An entry
 * joins through listen, whose returned id unlisten later needs, and leaves by that id or with its
 * web view. reached filters by event name and event_reaches and returns copies, so the caller
 * works on them after the lock is released.
 */
#include "framework/event_target.h"

#include <algorithm>

namespace tarvisk::framework {

bool event_reaches(const event_target& to, const event_target& on) {
  using kind = event_target::kind;
  if (to.type == kind::any || on.type == kind::any) return true;
  // Compared before the kinds, so a window and a web view both labelled "main" still do not reach
  // each other unless one side is any_label.
  if (to.label != on.label) return false;
  return to.type == on.type || to.type == kind::any_label || on.type == kind::any_label;
}

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::uint32_t event_listeners::listen(std::string event, event_target target, std::string webview,
                                      std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(target), std::move(webview), handler});
  return id;
}

bool event_listeners::unlisten(std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // Both must match: a known id given with another event's name removes nothing and yields false.
  auto gone = std::erase_if(
      listeners_, [&](const event_listener& l) { return l.id == id && l.event == event; });
  return gone > 0;
}

void event_listeners::forget_webview(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const event_listener& l) { return l.webview == webview; });
}

std::vector<event_listener> event_listeners::reached(std::string_view event,
                                                     const event_target& to) const {
  std::lock_guard lock(mutex_);
  std::vector<event_listener> out;
  for (const event_listener& l : listeners_)
    if (l.event == event && event_reaches(to, l.target)) out.push_back(l);
  return out;
}

}  // namespace tarvisk::framework
