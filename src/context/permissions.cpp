/*
 * Turns permission names such as "core:default" into grants keyed by command, such as
 * "plugin:window|title". A static list of command groups is made into manifests, which hold an
 * allow and a deny permission for each command plus a default set. An expander then follows a
 * capability's references through those sets, recursively, down to single permissions and records
 * a grant for each command they name. The table builder runs these steps in order and keeps the
 * manifests beside the grants. The first unknown name or circular set ends the expansion with an
 * error, so no partly filled table comes out.
 */
#include "context/permissions.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <utility>

namespace tarvisk::context {
namespace {

// What each built-in command group offers: its default commands first, in the order of its
// default set, then the commands it declares outside that set.
struct group_data {
  // Views of string literals, so they stay valid for the whole run; text built at run time must
  // not be stored here.
  std::string_view group;
  std::vector<std::string_view> defaults;
  std::vector<std::string_view> others;
};

// Built on the first call and shared afterwards. The order of the groups has no effect, since they
// end up in a map. A group added here gets a manifest, but "core:default" covers it only if
// kCoreDefaultOrder names it too.
const std::vector<group_data>& group_table() {
  static const std::vector<group_data> groups = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "framework_version"},
       {}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {}},
      // The bridge's drag regions call start_dragging; set_title is the one window change a
      // local page could ask for. Neither is granted by default.
      {"window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "scale_factor", "theme", "title"},
       {"set_title", "start_dragging"}},
  };
  return groups;
}

// The order in which the "core" default set names the group sets.
constexpr std::array<std::string_view, 9> kCoreDefaultOrder = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kDefaultSet = "default";

// Used for permission identifiers only: "set_title" gives "allow-set-title", while the grant keeps
// the command's own underscores.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// emplace keeps an entry that is already there, so of two commands that differ only in '_' and
// '-', the first would win.
void add_command_permissions(manifest& m, std::string_view command) {
  const std::string name = hyphenated(command);
  m.permissions.emplace("allow-" + name, permission{.identifier = "allow-" + name,
                                                    .description = {},
                                                    .allow = {std::string(command)},
                                                    .deny = {}});
  m.permissions.emplace("deny-" + name, permission{.identifier = "deny-" + name,
                                                   .description = {},
                                                   .allow = {},
                                                   .deny = {std::string(command)}});
}

// Both lists get allow and deny permissions, but only `defaults` enter the default set. A command
// from `others` has to be requested by name, as in "core:window:allow-set-title".
manifest group_manifest(const std::vector<std::string_view>& defaults,
                        const std::vector<std::string_view>& others) {
  manifest m;
  permission_set set{.identifier = std::string(kDefaultSet), .description = {}, .permissions = {}};
  for (std::string_view command : defaults) {
    add_command_permissions(m, command);
    // Written without a manifest key, so the expander looks it up in the manifest that holds the
    // set.
    set.permissions.push_back("allow-" + hyphenated(command));
  }
  for (std::string_view command : others) add_command_permissions(m, command);
  m.default_set = std::move(set);
  return m;
}

// The group whose commands a manifest's permissions name: "core:window" -> "window".
std::string_view group_of(std::string_view manifest_key) {
  // A key without the prefix, such as "log", is its own group name. The result points into the
  // argument's text.
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  return manifest_key;
}

// Serves one run: the result is moved out at the end. It keeps references, so the capability and
// the manifests must outlive it.
class expander {
 public:
  expander(const capability& cap, const std::map<std::string, manifest>& manifests)
      : cap_(cap), manifests_(manifests) {}

  result<expanded_grants> run() {
    for (const std::string& reference : cap_.permissions) {
      if (status done = expand_reference(reference, {}); !done) return done.failure();
    }
    return std::move(out_);
  }

 private:
  // "core:window:default" -> manifest "core:window", entry "default".
  status expand_reference(std::string_view reference, std::string_view within) {
    // Split at the last colon because a manifest key may contain one itself: "core:window:default"
    // has to give "core:window" and "default", not "core" and "window:default".
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) {
      // A bare name means something only inside a set; the capability's own entries arrive with
      // `within` empty.
      if (within.empty()) return error{"permission `" + std::string(reference) + "` names no manifest"};
      return expand_entry(within, reference);
    }
    return expand_entry(reference.substr(0, colon), reference.substr(colon + 1));
  }

  // Sets are tried before permissions, so a set hides a permission with the same identifier.
  status expand_entry(std::string_view key, std::string_view id) {
    const std::string full = std::string(key) + ":" + std::string(id);
    auto found = manifests_.find(std::string(key));
    if (found == manifests_.end()) return error{"unknown permission `" + full + "`"};
    const manifest& m = found->second;

    const permission_set* set = nullptr;
    if (id == kDefaultSet && m.default_set) {
      set = &*m.default_set;
    } else if (auto s = m.sets.find(std::string(id)); s != m.sets.end()) {
      set = &s->second;
    }
    if (set) {
      // Holds the sets on the current path only. Erasing the name afterwards lets two different
      // sets include the same one, while meeting it again below itself is an error. A failure
      // leaves names behind, which is harmless because run() stops there.
      if (!expanding_.insert(full).second) return error{"permission set `" + full + "` includes itself"};
      for (const std::string& entry : set->permissions) {
        if (status done = expand_reference(entry, key); !done) return done;
      }
      expanding_.erase(full);
      return ok_status();
    }

    auto p = m.permissions.find(std::string(id));
    if (p == m.permissions.end()) return error{"unknown permission `" + full + "`"};
    const std::string group(group_of(key));
    for (const std::string& command : p->second.allow) add(out_.allowed, group, command);
    // Allowed and denied commands go to separate maps, so a command may appear in both; nothing
    // here decides which one prevails.
    for (const std::string& command : p->second.deny) add(out_.denied, group, command);
    return ok_status();
  }

  void add(command_grants& into, const std::string& group, const std::string& command) {
    grant g{.scope_id = std::nullopt,
            .windows = cap_.windows,
            .webviews = cap_.webviews,
            .context = cap_.context};
    std::vector<grant>& grants = into["plugin:" + group + "|" + command];
    // Grants of one run differ in nothing but their key, so a command reached through several
    // permissions still gets a single grant.
    if (std::find(grants.begin(), grants.end(), g) == grants.end()) grants.push_back(std::move(g));
  }

  const capability& cap_;
  const std::map<std::string, manifest>& manifests_;
  std::set<std::string> expanding_;
  expanded_grants out_;
};

}  // namespace

permission_table::permission_table(command_grants allowed, command_grants denied,
                                   std::map<std::uint64_t, scope> command_scopes,
                                   std::map<std::string, scope> global_scopes,
                                   bool check_app_commands,
                                   std::map<std::string, manifest> manifests)
    : allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      check_app_commands_(check_app_commands),
      manifests_(std::move(manifests)) {}

std::map<std::string, manifest> builtin_manifests() {
  std::map<std::string, manifest> manifests;
  for (const group_data& g : group_table())
    manifests.emplace(std::string(kCorePrefix) + std::string(g.group),
                      group_manifest(g.defaults, g.others));

  // Has no permissions of its own, only references such as "core:path:default", which lead the
  // expander into the group manifests.
  manifest core;
  core.default_set = permission_set{.identifier = std::string(kDefaultSet), .description = {},
                                    .permissions = {}};
  for (std::string_view group : kCoreDefaultOrder)
    core.default_set->permissions.push_back(std::string(kCorePrefix) + std::string(group) + ":" +
                                            std::string(kDefaultSet));
  manifests.emplace("core", std::move(core));

  // Outside the "core:" prefix and absent from the core default set, so its command needs a
  // reference such as "log:default".
  manifests.emplace("log", group_manifest({"log"}, {}));
  return manifests;
}

// Covers the groups' default commands for local pages in "main"; "set_title" and "start_dragging"
// have permissions but get no grant from it.
capability builtin_capability() {
  return capability{.windows = {"main"},
                    .webviews = {},
                    .context = {.type = execution_context::kind::local, .url_pattern = {}},
                    .permissions = {"core:default"}};
}

result<expanded_grants> expand_capability(const capability& cap,
                                          const std::map<std::string, manifest>& manifests) {
  return expander(cap, manifests).run();
}

result<std::shared_ptr<const permission_table>> build_permission_table() {
  std::map<std::string, manifest> manifests = builtin_manifests();
  result<expanded_grants> grants = expand_capability(builtin_capability(), manifests);
  if (!grants) return error{"failed to build the permission table: " + grants.message()};
  // The manifests are moved only now because the expansion above reads them; the grants own their
  // strings and do not depend on them. Both scope maps start empty, matching grants that carry no
  // scope id.
  return std::shared_ptr<const permission_table>(std::make_shared<permission_table>(
      std::move(grants.value().allowed), std::move(grants.value().denied),
      std::map<std::uint64_t, scope>{}, std::map<std::string, scope>{}, false,
      std::move(manifests)));
}

}  // namespace tarvisk::context
