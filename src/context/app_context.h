// The application context: the build-time record of identity, configuration and package
// information that the shell runs on. Nothing in it is read at run time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_store.h"
#include "context/permissions.h"
#include "context/result.h"
#include "context/semver.h"
#include "context/window_icon.h"
#include "tarvisk/build_config.h"

namespace tarvisk::context {

inline constexpr char kProductName[] = "Tarvisk";
inline constexpr auto& kIdentifier = build::kIdentifier;

struct identity_settings {
  std::string product_name;
  std::string version;
  std::string identifier;  // Reverse-domain; names the per-user data and cache folders.
  std::optional<std::string> main_executable_name;
  std::optional<std::string> schema;
};

// A window that the framework creates at start-up, before the start-up hook runs.
struct window_settings {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  bool create = true;  // False keeps the description without creating the window.
};

// Only the plain pattern exists: page calls reach the bridge with no isolation frame between.
enum class ipc_pattern { plain };

struct asset_protocol_settings {
  bool enabled = false;  // Whether web views get a protocol serving local files.
  std::vector<std::string> allowed_paths;
};

struct security_settings {
  std::optional<std::string> csp;       // Policy sent with pages of the embedded asset store.
  std::optional<std::string> dev_csp;   // The same for development builds.
  bool freeze_prototype = false;        // Whether the bridge script freezes Object.prototype.
  bool keep_policy_as_written = false;  // Serve the policy without adding nonces or hashes.
  std::map<std::string, std::string> additional_headers;  // Sent with every asset answer.
  asset_protocol_settings asset_protocol;
  ipc_pattern ipc = ipc_pattern::plain;
  std::vector<std::string> capabilities;  // Beyond those the build defines.
};

struct app_settings {
  std::vector<window_settings> windows;
  security_settings security;
  std::optional<std::string> tray_icon;  // Icon path of a notification-area icon.
  bool global_script_api = false;        // A public script API object in every page.
  bool macos_private_api = false;
  bool identifier_as_gtk_application_id = false;
};

enum class frontend_kind {
  folder,   // Files that become the embedded asset store.
  address,  // A URL the shell loads its own pages from.
};

struct frontend_source {
  frontend_kind kind = frontend_kind::folder;
  std::string location;  // A folder relative to the build configuration, or a URL.
};

struct build_settings {
  std::string development_address;  // As GUri writes it back; nothing reads it at run time.
  frontend_source frontend;
};

// Installer kinds other than these shape installers only and are not modelled.
enum class runtime_install_kind {
  online_installer,  // The system finds the engine runtime.
  fixed_runtime,     // The runtime lives in `fixed_runtime_path` beside the executable.
};

struct runtime_install_mode {
  runtime_install_kind kind = runtime_install_kind::online_installer;
  bool silent = false;
  std::string fixed_runtime_path;  // Relative to the executable's folder; fixed_runtime only.
};

struct packaging_settings {
  runtime_install_mode runtime_install;
};

struct configuration {
  identity_settings identity;
  app_settings app;
  build_settings build;
  packaging_settings packaging;
  std::map<std::string, std::string> plugins;  // Plug-in name to its settings as JSON text.
};

struct package_info {
  std::string name;
  semver version;
  std::string authors;
  std::string description;
  std::string build_package_name;
};

// Built once before the event loop starts and read-only after that, so any thread may read it.
class app_context {
 public:
  const configuration& config() const { return config_; }
  const package_info& package() const { return package_; }

  const std::string& identifier() const { return config_.identity.identifier; }
  const std::string& product_name() const { return config_.identity.product_name; }
  const std::string& version() const { return config_.identity.version; }
  // Shared with the framework's call handling; it never changes.
  const std::shared_ptr<const permission_table>& permissions() const { return permissions_; }

  // The frontend folder's files, served under the asset store's origin.
  const asset_store& assets() const { return assets_; }
  // The icon every window gets that sets none of its own.
  const std::optional<window_icon>& default_window_icon() const { return default_window_icon_; }
  // An encoded icon for platforms that take the application's icon from here; none on this one.
  const std::optional<std::vector<unsigned char>>& app_icon() const { return app_icon_; }

 private:
  friend result<app_context> build_context(std::string_view, std::string_view);
  app_context(configuration config, package_info package, asset_store assets,
              std::shared_ptr<const permission_table> permissions,
              std::optional<window_icon> default_window_icon);

  configuration config_;
  package_info package_;
  asset_store assets_;
  std::shared_ptr<const permission_table> permissions_;
  std::optional<window_icon> default_window_icon_;
  std::optional<std::vector<unsigned char>> app_icon_;
};

// Builds the context of this build: configuration first, parsing the development address,
// then the embedded asset store, package information, parsing the version, the permission
// table, and the default window icon from the bytes the build embedded. An error names the
// text that failed to parse.
result<app_context> build_context();

// As above, from the dashboard origin and version text given; the other values are fixed.
result<app_context> build_context(std::string_view dashboard_origin, std::string_view version);

}  // namespace tarvisk::context
