// What both bridge fuzz targets check: a call handler with the shipped table, and the rule
// that a remote address is never classified local.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "context/access.h"
#include "framework/call_handler.h"

namespace tarvisk::fuzz {

inline constexpr char kKey[] = "0123456789abcdefghij";

inline framework::call_handler& handler(int& diagnostics) {
  static int* sink = nullptr;
  sink = &diagnostics;
  static framework::call_handler h(context::build_permission_table().value(), kKey,
                                   [](const std::string&) { ++*sink; });
  static const bool registered = [] {
    h.schemes().add("tarvisk");
    h.schemes().add("ipc");
    return true;
  }();
  (void)registered;
  return h;
}

// Local only as <tarvisk|ipc>://localhost, then the end of the address or its path, query or
// fragment, with at most an empty port (":") before them, which is no port at all.
inline void check_classification(std::string_view address) {
  constexpr std::string_view kOwn[] = {"tarvisk", "ipc"};
  const auto who = context::classify_caller(address, kOwn);
  if (who.type != context::caller::kind::local) return;
  std::string lower(address);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view prefix : {"tarvisk://localhost", "ipc://localhost"}) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    std::size_t rest = prefix.size();
    if (rest < address.size() && address[rest] == ':') ++rest;
    if (address.size() == rest) return;
    const char next = address[rest];
    if (next == '/' || next == '?' || next == '#') return;
  }
  std::abort();
}

}  // namespace tarvisk::fuzz
