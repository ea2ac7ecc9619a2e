/*
 * Puts the application context together from fixed constants, the dashboard origin and version
 * text, and the data the build embedded. The call without arguments hands the build's own origin
 * and version to the one with two, which does all the work. That one checks the origin, fills the
 * configuration, parses the version and gets the permission table, returning the first failure it
 * meets. The context is constructed last, by moving each part into it, so a caller gets a whole
 * context or an error.
 */
#include "context/app_context.h"

#include <memory>
#include <utility>

#include "context/embedded_data.h"
#include "context/origin.h"
#include "tarvisk/build_config.h"

namespace tarvisk::context {
namespace {

inline constexpr char kAuthors[] = "you";
inline constexpr char kDescription[] = "A desktop application";
inline constexpr char kBuildPackageName[] = "app";
inline constexpr char kFrontendFolder[] = "../web";

// The error quotes the origin with a "/" added, followed by the reason from
// dashboard_page_address: an origin "abc" would be shown as "abc/".
result<std::string> parse_development_address(std::string_view dashboard_origin) {
  result<std::string> written = dashboard_page_address(dashboard_origin);
  if (!written)
    return error{"invalid development address \"" + std::string(dashboard_origin) + "/\": " +
                 written.message()};
  return written;
}

// Copies the streams as they are, still compressed; asset_store decompresses on look-up. Should a
// key occur twice, emplace keeps the first entry.
asset_store embedded_asset_store() {
  std::map<std::string, asset_store::bytes> entries;
  for (const embedded::file& file : embedded::frontend_files())
    entries.emplace(file.key, asset_store::bytes(file.stored.begin(), file.stored.end()));
  return asset_store(std::move(entries));
}

// The span's pixels are copied, so the returned icon owns its bytes.
window_icon embedded_window_icon() {
  const embedded::icon icon = embedded::window_icon();
  return {icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
}

}  // namespace

// Takes its parts by value and moves them in. app_icon_ is not set here and so stays empty.
app_context::app_context(configuration config, package_info package, asset_store assets,
                         std::shared_ptr<const permission_table> permissions,
                         std::optional<window_icon> default_window_icon)
    : config_(std::move(config)),
      package_(std::move(package)),
      assets_(std::move(assets)),
      permissions_(std::move(permissions)),
      default_window_icon_(std::move(default_window_icon)) {}

result<app_context> build_context() { return build_context(build::kDashboardOrigin, build::kVersion); }

result<app_context> build_context(std::string_view dashboard_origin, std::string_view version) {
  result<std::string> development_address = parse_development_address(dashboard_origin);
  if (!development_address) return development_address.failure();

  configuration config{
      .identity = {.product_name = kProductName,
                   .version = std::string(version),
                   .identifier = kIdentifier,
                   .main_executable_name = std::nullopt,
                   .schema = std::nullopt},
      .app = {.windows = {},
              .security = {.csp = std::nullopt,
                           .dev_csp = std::nullopt,
                           .freeze_prototype = false,
                           .keep_policy_as_written = false,
                           .additional_headers = {},
                           .asset_protocol = {.enabled = false, .allowed_paths = {}},
                           .ipc = ipc_pattern::plain,
                           .capabilities = {}},
              .tray_icon = std::nullopt,
              .global_script_api = false,
              .macos_private_api = false,
              .identifier_as_gtk_application_id = false},
      .build = {.development_address = std::move(development_address).value(),
                .frontend = {.kind = frontend_kind::folder, .location = kFrontendFolder}},
      .packaging = {.runtime_install = {.kind = runtime_install_kind::online_installer,
                                        .silent = true,
                                        .fixed_runtime_path = {}}},
      .plugins = {},
  };

  // The version is kept twice: as text in the configuration and parsed in the package information.
  // Both come from the same string, so they cannot differ.
  result<semver> parsed_version = parse_semver(config.identity.version);
  if (!parsed_version) return parsed_version.failure();

  // The name is copied, not moved, because config goes into the context afterwards with its
  // product name intact.
  package_info package{
      .name = config.identity.product_name,
      .version = std::move(parsed_version).value(),
      .authors = kAuthors,
      .description = kDescription,
      .build_package_name = kBuildPackageName,
  };
  result<std::shared_ptr<const permission_table>> permissions = build_permission_table();
  if (!permissions) return permissions.failure();
  // Each argument draws on a different object, so the moves do not depend on the order in which
  // arguments are evaluated.
  return app_context(std::move(config), std::move(package), embedded_asset_store(),
                     std::move(permissions).value(), embedded_window_icon());
}

}  // namespace tarvisk::context
