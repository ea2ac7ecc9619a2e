// Opens one window on the address given, with the shell's framework and engine module, and
// prints the framework's drag-and-drop events of that window as JSON lines on standard output.
// The shell itself listens to none of these events; the end-to-end tests read them here.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "context/app_context.h"
#include "framework/app.h"
#include "framework/window.h"
#include "webview/environment.h"

namespace {

const char* kind_name(tarvisk::framework::drag_event::kind kind) {
  using kind_t = tarvisk::framework::drag_event::kind;
  switch (kind) {
    case kind_t::enter:
      return "enter";
    case kind_t::over:
      return "over";
    case kind_t::drop:
      return "drop";
    case kind_t::leave:
      return "leave";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  auto context = tarvisk::context::build_context();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.message().c_str());
    return 101;
  }
  tarvisk::framework::app_builder builder(tarvisk::webview::make_environment);
  builder.setup([url](const tarvisk::framework::app_handle& app) -> tarvisk::status {
    app.listen_drag([](const std::string& label, const tarvisk::framework::drag_event& event) {
      nlohmann::json line = {{"window", label},
                             {"event", kind_name(event.type)},
                             {"paths", event.paths},
                             {"x", event.x},
                             {"y", event.y}};
      std::cout << line.dump() << std::endl;
    });
    auto built = tarvisk::framework::window_builder(app, "main", url)
                     .title("probe")
                     .inner_size(800, 600)
                     .build();
    if (!built) return built.failure();
    return tarvisk::ok_status();
  });
  tarvisk::error failed = std::move(builder).run(std::move(context).value());
  std::fprintf(stderr, "%s\n", failed.message.c_str());
  return 101;
}
