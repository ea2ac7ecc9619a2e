// What windows need from the web view layer: creating views with the process's environment.
#pragma once

#include "framework/engine.h"

namespace tarvisk::framework {

class web_view_environment {
 public:
  virtual ~web_view_environment() = default;
  // Asks once whether an engine runtime can be used; the answer holds for the process.
  // `framework_part` carries what the framework fixes of every view (bridge script, schemes);
  // the environment adds its own (profile folders, languages) before the first view.
  virtual void check_runtime(engine_settings framework_part) = 0;
  // Makes a view for a window of its own. Fails, through `ready`, with the error that building
  // the window reports (data folder, missing runtime, engine).
  virtual void create_view(const view_setup& labels, engine_view_client& client,
                           view_ready ready) = 0;
};

}  // namespace tarvisk::framework
