// The one owning pointer for GObjects in the code that uses GLib's object system: a unique_ptr
// that drops its reference.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tarvisk::platform::gtk {

struct gobject_unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <typename T>
using gobject_ptr = std::unique_ptr<T, gobject_unref>;

}  // namespace tarvisk::platform::gtk
