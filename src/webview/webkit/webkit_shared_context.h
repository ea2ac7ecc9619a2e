// What every view of the engine module's process shares.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "framework/engine.h"
#include "platform/gtk/gobject_ptr.h"

namespace tarvisk::webkit {

// What every view of the process shares: the web context, data manager and settings.
struct shared_context {
  platform::gtk::gobject_ptr<WebKitWebContext> context;
  platform::gtk::gobject_ptr<WebKitSettings> settings;
  platform::gtk::gobject_ptr<WebKitUserContentManager> content;
  std::function<framework::scheme_response(const framework::scheme_request&)> answer_without_view;
};

}  // namespace tarvisk::webkit
