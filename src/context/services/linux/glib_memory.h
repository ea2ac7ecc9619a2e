// Owners for the strings that GLib hands over.
#pragma once

#include <glib.h>

#include <memory>

namespace tarvisk::context::services {

struct g_free_deleter {
  void operator()(gchar* text) const { g_free(text); }
};
using glib_string = std::unique_ptr<gchar, g_free_deleter>;

}  // namespace tarvisk::context::services
