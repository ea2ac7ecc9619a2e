// The permission table: which native commands which windows and pages may call, with the
// manifests of the built-in command groups that it was expanded from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/result.h"

namespace tarvisk::context {

// Where a calling page must come from for a grant to apply.
struct execution_context {
  enum class kind { local, remote };
  kind type = kind::local;
  std::string url_pattern;  // remote only: a glob the page's address must match

  friend bool operator==(const execution_context&, const execution_context&) = default;
};

struct grant {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> windows;   // glob patterns for the calling window's label
  std::vector<std::string> webviews;  // glob patterns for the calling web view's label
  execution_context context;

  friend bool operator==(const grant&, const grant&) = default;
};

// A named permission of a manifest: the commands it allows and denies.
struct permission {
  std::string identifier;  // "allow-set-title", "deny-set-title"
  std::string description;
  std::vector<std::string> allow;  // command names, without the "plugin:group|" prefix
  std::vector<std::string> deny;
};

// A named set of permissions, "default" in every manifest. Entries name permissions of the
// same manifest ("allow-title") or sets of another one ("core:window:default").
struct permission_set {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct manifest {
  std::optional<permission_set> default_set;
  std::map<std::string, permission> permissions;
  std::map<std::string, permission_set> sets;
};

using command_grants = std::map<std::string, std::vector<grant>>;
// A scope's content belongs to the command group that reads it; none exists in this build.
struct scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Built once with the application context and never changed; the lock guards every read.
class permission_table {
 public:
  permission_table(command_grants allowed, command_grants denied,
                   std::map<std::uint64_t, scope> command_scopes,
                   std::map<std::string, scope> global_scopes, bool check_app_commands,
                   std::map<std::string, manifest> manifests);

  // Held while a call is checked (access resolution); released before any command runs.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
  bool check_app_commands() const {
    std::lock_guard guard(mutex_);
    return check_app_commands_;
  }

  // Read-only views for tests and the command groups; the table never changes after building.
  const command_grants& allowed() const { return allowed_; }
  const command_grants& denied() const { return denied_; }
  const std::map<std::uint64_t, scope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, scope>& global_scopes() const { return global_scopes_; }
  const std::map<std::string, manifest>& manifests() const { return manifests_; }

 private:
  mutable std::mutex mutex_;
  command_grants allowed_;
  command_grants denied_;
  std::map<std::uint64_t, scope> command_scopes_;
  std::map<std::string, scope> global_scopes_;
  bool check_app_commands_;
  std::map<std::string, manifest> manifests_;
};

// The manifests of the built-in command groups, "core" and "log", as this build ships them.
std::map<std::string, manifest> builtin_manifests();

// What the program's one capability asks for.
struct capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  execution_context context;
  std::vector<std::string> permissions;  // "core:default", "core:window:allow-title", ...
};
capability builtin_capability();

struct expanded_grants {
  command_grants allowed;
  command_grants denied;
};

// Expands `cap` through `manifests` into one grant per command that a permission of it allows
// or denies, named "plugin:<group>|<command>". Fails naming a permission or set that no
// manifest has, or a set that includes itself.
result<expanded_grants> expand_capability(const capability& cap,
                                          const std::map<std::string, manifest>& manifests);

// The table of this build: the built-in capability expanded through the built-in manifests.
result<std::shared_ptr<const permission_table>> build_permission_table();

}  // namespace tarvisk::context
