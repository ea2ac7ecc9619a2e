// Where an event goes, and which listeners hear it. Pure: the event group keeps the listeners and
// delivers through the bridge.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "context/result.h"

namespace tarvisk::framework {

// What a listener listens on, or what an emit is addressed to.
struct event_target {
  enum class kind {
    any,        // every target: a listener hears every emit; an emit reaches every listener
    any_label,  // a window or a web view with this label
    window,
    webview,
  };
  kind type = kind::any;
  std::string label;

  friend bool operator==(const event_target&, const event_target&) = default;
};

// True when an emit addressed to `to` reaches a listener that listens on `on`.
bool event_reaches(const event_target& to, const event_target& on);

// Event names hold letters, digits, "-", "/", ":" and "_", and at least one of them.
bool is_valid_event_name(std::string_view name);

// One listener of one page: `handler` is the bridge callback that the page registered.
struct event_listener {
  std::uint32_t id = 0;
  std::string event;
  event_target target;
  std::string webview;  // the label of the web view whose page listens
  std::uint32_t handler = 0;
};

// The listeners of every page of the process. Safe from any thread.
class event_listeners {
 public:
  // Adds a listener and returns its id, unique in the process.
  std::uint32_t listen(std::string event, event_target target, std::string webview,
                       std::uint32_t handler);
  // Removes the listener `id` of `event`; false when there was none.
  bool unlisten(std::string_view event, std::uint32_t id);
  // Drops every listener of the web view's page (it navigated away or is gone).
  void forget_webview(std::string_view webview);
  // The listeners of `event` that an emit addressed to `to` reaches, in the order they listened.
  std::vector<event_listener> reached(std::string_view event, const event_target& to) const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::vector<event_listener> listeners_;
};

}  // namespace tarvisk::framework
