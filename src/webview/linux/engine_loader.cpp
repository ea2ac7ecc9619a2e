#include "webview/engine_loader.h"

#include <dlfcn.h>
#include <glib.h>

#include "webview/environment.h"

namespace tarvisk::webview {
namespace {

// The folder of the running executable, or "" when the system does not tell.
std::string executable_dir() {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return {};
  g_autofree char* dir = g_path_get_dirname(exe);
  return dir;
}

}  // namespace

framework::engine* load_engine() {
  std::string dir = executable_dir();
  if (dir.empty()) return nullptr;
  g_autofree char* path = g_build_filename(dir.c_str(), kEngineModuleName, nullptr);
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  auto entry = reinterpret_cast<engine_entry_point>(dlsym(module, kEngineEntryPoint));
  // The module stays loaded even when it has no engine for us.
  return entry ? entry() : nullptr;
}

std::shared_ptr<framework::engine> load_system_engine() {
  // The module's engine is the module's: it lives, unowned, as long as the process.
  framework::engine* engine = load_engine();
  if (!engine) return nullptr;
  return std::shared_ptr<framework::engine>(engine, [](framework::engine*) {});
}

}  // namespace tarvisk::webview
