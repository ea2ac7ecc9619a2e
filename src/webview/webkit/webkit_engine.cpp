// The WebKitGTK engine: everything that touches WebKit lives in this module. This file holds the
// engine, which sets up what every view shares, and the module's entry point.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/engine.h"
#include "platform/gtk/gobject_ptr.h"
#include "webview/engine_loader.h"
#include "webview/environment.h"
#include "bridge_messages.h"
#include "webkit_downloads.h"
#include "webkit_schemes.h"
#include "webkit_shared_context.h"
#include "webkit_view.h"

namespace tarvisk::webkit {
namespace {

using framework::engine_view_client;
using framework::view_ready;
using framework::view_setup;
using platform::gtk::gobject_ptr;

// The web process's memory limit for the engine's memory pressure handler, and how often it
// looks; see create_environment.
constexpr guint kWebProcessMemoryLimitMiB = 320;
constexpr double kMemoryPollSeconds = 10;

class webkit_engine final : public framework::engine {
 public:
  status start(const framework::engine_settings& settings) override {
    if (shared_) return error{"the engine's environment is already set up"};
    shared_ = create_shared_context(settings);
    return ok_status();
  }

  void create_view(const view_setup& labels, engine_view_client& client,
                   view_ready ready) override {
    if (!shared_) return ready(error{"the engine's environment is not set up"});
    auto view = make_view(*shared_, nullptr, labels, client);
    if (!view) return ready(view.failure());
    ready(std::unique_ptr<framework::engine_view>(std::move(view).value()));
  }

 private:
  static std::unique_ptr<shared_context> create_shared_context(
      const framework::engine_settings& s) {
    auto env = std::make_unique<shared_context>();
    env->answer_without_view = s.answer_without_view;
    gobject_ptr<WebKitWebsiteDataManager> data(
        webkit_website_data_manager_new("base-data-directory", s.data_dir.c_str(),
                                        "base-cache-directory", s.cache_dir.c_str(), nullptr));
    // Without persistent storage cookies live only in memory, data directory or not.
    g_autofree char* cookies = g_build_filename(s.data_dir.c_str(), webview::kCookieFileName, nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data.get()), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The engine's default memory limit is the machine's memory, so a web process that stays
    // up all day keeps whatever its caches and heaps collect; this limit makes the engine's
    // memory pressure handler release them (caches, JIT code, a full collection) past a third of
    // it, and harder past three quarters. Never a kill: the dashboard must not lose its state.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    // The engine's own conservative threshold (a third) stays: the soak's figures were measured
    // with it.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    env->context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT,
                                                       "website-data-manager", data.get(),
                                                       "memory-pressure-settings", pressure,
                                                       nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    WebKitWebContext* context = env->context.get();
    if (!s.languages.empty()) {
      std::vector<const char*> languages;
      for (const auto& language : s.languages) languages.push_back(language.c_str());
      languages.push_back(nullptr);
      webkit_web_context_set_preferred_languages(context, languages.data());
    }
    // Form fields are spell checked in the user's languages; a language without a dictionary
    // on the system is left out by the engine.
    if (!s.spelling_languages.empty()) {
      std::vector<const char*> dictionaries;
      for (const auto& language : s.spelling_languages) dictionaries.push_back(language.c_str());
      dictionaries.push_back(nullptr);
      webkit_web_context_set_spell_checking_languages(context, dictionaries.data());
      webkit_web_context_set_spell_checking_enabled(context, TRUE);
    }
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    // Renderers run in the engine's sandbox, as they would in a browser.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    register_custom_schemes(*env, s.custom_schemes);
    install_bridge(*env, s);

    env->settings.reset(webkit_settings_new());
    g_object_set(env->settings.get(), "enable-javascript", TRUE, "enable-developer-extras", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE,
                 // Let every request reach the new-window handler, gesture or not.
                 "javascript-can-open-windows-automatically", TRUE, nullptr);
    return env;
  }

  // The web process extension that gives pages their labels and the message channel, and the
  // bridge script at the start of every page.
  static void install_bridge(shared_context& env, const framework::engine_settings& s) {
    WebKitWebContext* web_context = env.context.get();
    const std::string extensions = extension_dir();
    if (!extensions.empty()) {
      webkit_web_context_set_web_extensions_directory(web_context, extensions.c_str());
      // The bridge's inner part, which the extension runs in a script world of its own.
      webkit_web_context_set_web_extensions_initialization_user_data(
          web_context, g_variant_new_string(s.bridge_inner_script.c_str()));
      // The sandboxed web process sees only what it is given: without this the extension
      // silently does not load.
      webkit_web_context_add_path_to_sandbox(web_context, extensions.c_str(), TRUE);
    }

    env.content.reset(webkit_user_content_manager_new());
    WebKitUserScript* script = webkit_user_script_new(
        s.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(env.content.get(), script);
    webkit_user_script_unref(script);
  }

  // The folder of web process extensions beside this module.
  static std::string extension_dir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&extension_dir), &info) || !info.dli_fname) return {};
    g_autofree char* dir = g_path_get_dirname(info.dli_fname);
    g_autofree char* folder = g_build_filename(dir, bridge::kExtensionFolder, nullptr);
    return folder;
  }

  // Custom schemes are secure (an https page may use them without a mixed-content block) and
  // CORS-enabled (a page's fetch() may read their answers); their handler never reaches the
  // network. They are not registered local: the engine would then refuse every fetch() of an
  // https page to them.
  static void register_custom_schemes(shared_context& env,
                                      const std::vector<std::string>& schemes) {
    WebKitWebContext* context = env.context.get();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const std::string& scheme : schemes) {
      webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &env,
                                             nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
  }

  std::unique_ptr<shared_context> shared_;
};

}  // namespace
}  // namespace tarvisk::webkit

extern "C" __attribute__((visibility("default"))) tarvisk::framework::engine*
tarvisk_engine_create() {
  if (!tarvisk::webview::engine_version_supported(
          {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()}))
    return nullptr;
  return new tarvisk::webkit::webkit_engine();
}
