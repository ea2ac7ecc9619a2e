// What windows need from the web view layer: creating views with the process's environment.
#pragma once

#include <memory>
#include <string>

#include "framework/engine.h"

namespace tarvisk::framework {

class web_view_environment {
 public:
  virtual ~web_view_environment() = default;
  // Asks once whether an engine runtime can be used; the answer holds for the process.
  virtual void check_runtime() = 0;
  // Creates a view for a window. `related` is the opener's view for a window opened by a page.
  // Fails with the error that building the window reports (data folder, missing runtime, engine).
  // `bridge_script` runs at the start of every page of the process (the first view fixes it).
  virtual result<std::unique_ptr<engine_view>> create_view(engine_view_client& client,
                                                           const view_labels& labels,
                                                           const std::string& bridge_script,
                                                           engine_view* related) = 0;
};

}  // namespace tarvisk::framework
