// Loads the engine module that sits beside the executable.
#pragma once

#include <vector>

#include "framework/engine.h"

namespace tarvisk::webview {

// The lowest engine version we run on: custom-scheme request bodies and headers need it.
inline constexpr unsigned kMinEngineMajor = 2;
inline constexpr unsigned kMinEngineMinor = 40;

// True when `version` (major, minor, ...) is at least the minimum engine version.
inline bool engine_version_supported(const std::vector<unsigned>& version) {
  if (version.size() < 2) return false;
  if (version[0] != kMinEngineMajor) return version[0] > kMinEngineMajor;
  return version[1] >= kMinEngineMinor;
}

inline constexpr const char kEngineModuleName[] = "libtarvisk-webkit.so";

// The module's entry point, looked up by name after loading: the engine, or nullptr when it
// cannot run in this process (an engine older than the minimum, say).
using engine_entry_point = framework::engine* (*)();
inline constexpr const char kEngineEntryPoint[] = "tarvisk_engine_create";

// Loads the module once and returns its engine, or nullptr when there is no usable engine
// runtime (module missing or unloadable, or an engine older than the minimum). The module is
// never unloaded: unloading the engine makes a later load crash.
framework::engine* load_engine();

}  // namespace tarvisk::webview
