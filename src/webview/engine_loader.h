// Loads the engine module that sits beside the executable.
#pragma once

#include <string>

#include "framework/engine.h"

namespace tarvisk::webview {

// The lowest engine version we run on: custom-scheme request bodies and headers need it.
inline constexpr unsigned kMinEngineMajor = 2;
inline constexpr unsigned kMinEngineMinor = 40;

inline constexpr const char kEngineModuleName[] = "libtarvisk-webkit.so";

// Loads the module once and returns its engine, or nullptr when there is no usable engine
// runtime (module missing or unloadable, or an engine older than the minimum). The module is
// never unloaded: unloading the engine makes a later load crash.
framework::engine* load_engine();

// True when `version` (major, minor, ...) is at least the minimum engine version.
bool engine_version_supported(const std::vector<unsigned>& version);

}  // namespace tarvisk::webview
