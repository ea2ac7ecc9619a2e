// Calls a built-in command group as a page's call reaches it, for the groups' table tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>

#include "context/app_context.h"
#include "framework/app.h"
#include "framework/commands/builtin_groups.h"

namespace tarvisk::framework::group_call {

inline app_handle detached_app() {
  auto context = context::build_context();
  EXPECT_TRUE(context.ok());
  return app_handle::detached(std::move(context).value());
}

// "ok:<json>" or "error:<text>", for the call "group|command" with `args` from the main window.
inline std::string call(const app_handle& app, const std::string& name,
                        const nlohmann::json& args) {
  auto bar = name.find('|');
  context::ipc_call ipc;
  ipc.command = "plugin:" + name;
  ipc.body = args;
  auto answer = run_builtin(app, name.substr(0, bar), name.substr(bar + 1), ipc, {"main", "main"});
  const nlohmann::json& body = std::get<nlohmann::json>(answer.body);
  return (answer.ok ? "ok:" : "error:") +
         (!answer.ok && body.is_string() ? body.get<std::string>() : body.dump());
}

// One call and its answer.
struct row {
  const char* name;
  const char* command;
  const char* args;  // JSON
  const char* expected;
};

}  // namespace tarvisk::framework::group_call
