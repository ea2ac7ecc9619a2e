// The engine boundary: what the framework needs from a web view engine. The WebKitGTK backend
// implements it in a module loaded at start-up; another backend would implement the same.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "context/result.h"

namespace tarvisk::framework {

// Position and size that a page asked for when it opened a window, in logical pixels.
struct requested_geometry {
  bool has_position = false;
  double x = 0;
  double y = 0;
  bool has_size = false;
  double width = 0;
  double height = 0;
};

// A drag that carries files, as the shell reports it. Positions are in the web view's coordinates.
struct drag_event {
  enum class kind { enter, over, drop, leave };
  kind type = kind::enter;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
};

class engine_view;

// Events that an engine view reports to whoever hosts it, always on the main thread.
class engine_view_client {
 public:
  virtual ~engine_view_client() = default;
  // A page of this view asked for a new window at `url`. Returns the new view, related to this one
  // and hosted by a new window, or nullptr to refuse; the engine then opens nothing.
  virtual engine_view* on_new_window_request(const std::string& url) = 0;
  // A view returned by on_new_window_request is ready to be shown with the geometry its page asked.
  virtual void on_ready_to_show(const requested_geometry& geometry) = 0;
  // This view was returned for a request but the engine refused it (it does not belong to the
  // opener): the page got no window, and `reason` says why.
  virtual void on_open_refused(const std::string& reason) = 0;
  // The page asked to close its window (window.close()).
  virtual void on_close_request() = 0;
  // A drag that carries files entered, moved over, was dropped on or left the view.
  virtual void on_drag(const drag_event& event) = 0;
};

// One web view of the engine. Owned by its host; used on the main thread only.
class engine_view {
 public:
  virtual ~engine_view() = default;
  // The widget to put into a window. The view keeps a reference of its own.
  virtual GtkWidget* widget() = 0;
  virtual void load_uri(const std::string& uri) = 0;
  virtual double zoom_level() const = 0;
  virtual void set_zoom_level(double level) = 0;
};

// Values that every view of the process runs with.
struct engine_settings {
  std::string data_dir;
  std::string cache_dir;
  std::vector<std::string> languages;  // BCP 47, most preferred first
};

// A loaded engine. One per process.
class engine {
 public:
  virtual ~engine() = default;
  // The engine's version as major, minor, micro.
  virtual std::vector<unsigned> version() const = 0;
  // Creates a view. Without `related` the view starts the process's environment on first use
  // (with `settings`); with it, the view joins `related`'s environment, shares its web process and
  // becomes the window that `related`'s page opened.
  virtual result<std::unique_ptr<engine_view>> create_view(const engine_settings& settings,
                                                           engine_view_client& client,
                                                           engine_view* related) = 0;
};

// The module's entry point, looked up by name after dlopen. Returns nullptr when the engine
// cannot run in this process.
using engine_entry_point = engine* (*)();
inline constexpr const char kEngineEntryPoint[] = "tarvisk_engine_create";

}  // namespace tarvisk::framework
