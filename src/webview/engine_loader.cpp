#include "webview/engine_loader.h"

#include <dlfcn.h>
#include <glib.h>

#include <memory>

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

bool engine_version_supported(const std::vector<unsigned>& version) {
  if (version.size() < 2) return false;
  if (version[0] != kMinEngineMajor) return version[0] > kMinEngineMajor;
  return version[1] >= kMinEngineMinor;
}

framework::engine* load_engine() {
  std::string dir = executable_dir();
  if (dir.empty()) return nullptr;
  g_autofree char* path = g_build_filename(dir.c_str(), kEngineModuleName, nullptr);
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  auto entry = reinterpret_cast<framework::engine_entry_point>(
      dlsym(module, framework::kEngineEntryPoint));
  if (!entry) return nullptr;
  std::unique_ptr<framework::engine> engine(entry());
  if (!engine || !engine_version_supported(engine->version())) {
    // Keep the module loaded: only the engine object goes.
    return nullptr;
  }
  return engine.release();
}

}  // namespace tarvisk::webview
