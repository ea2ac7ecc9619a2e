// The system's light or dark preference, kept in GTK's own setting, which current_theme()
// reads: the portal's colour scheme when there is one, the GTK theme's name otherwise.
#include "platform/platform.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvisk::platform {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";
constexpr int kPortalTimeoutMs = 3000;

// The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 says nothing.
std::optional<bool> dark_from_portal(std::uint32_t color_scheme) {
  switch (color_scheme) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return std::nullopt;
  }
}

// GTK theme names of a dark variant: "Adwaita-dark", "Adwaita:dark".
bool is_dark_theme_name(std::string_view theme) {
  auto ends_with = [&](std::string_view suffix) {
    return theme.size() >= suffix.size() &&
           g_ascii_strcasecmp(std::string(theme.substr(theme.size() - suffix.size())).c_str(),
                              std::string(suffix).c_str()) == 0;
  };
  return ends_with("-dark") || ends_with(":dark");
}

// Every write makes GTK reload its whole theme (some 15 ms of the main thread at start-up), even
// when the value stays the same: write only a change.
void set_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (static_cast<bool>(current) != dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

bool theme_says_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  g_autofree char* theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  return theme && is_dark_theme_name(theme);
}

// The portal's value arrives as a variant, sometimes wrapped once more by older portals.
void apply_portal_value(GVariant* value) {
  if (!value) return;
  g_autoptr(GVariant) owned = g_variant_ref(value);
  while (g_variant_is_of_type(owned, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(owned);
    g_variant_unref(owned);
    owned = inner;
  }
  if (!g_variant_is_of_type(owned, G_VARIANT_TYPE_UINT32)) return;  // ignored
  value = owned;
  if (auto dark = dark_from_portal(g_variant_get_uint32(value)))
    set_dark(*dark);
  else
    set_dark(theme_says_dark());
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0)
    apply_portal_value(value);
}

void on_read(GObject* source, GAsyncResult* res, gpointer read_one) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (!reply) {
    // Portals before ReadOne only have Read.
    if (read_one && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
      g_dbus_connection_call(G_DBUS_CONNECTION(source), kPortalName, kPortalPath,
                             kSettingsInterface, "Read",
                             g_variant_new("(ss)", kAppearance, kColorScheme), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_read, nullptr);
    return;
  }
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_portal_value(value);
}

}  // namespace

void follow_system_theme() {
  static bool following = false;
  if (following) return;
  following = true;
  set_dark(theme_says_dark());

  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return;  // no session bus: the GTK theme is all there is
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged",
                                     kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "ReadOne",
                         g_variant_new("(ss)", kAppearance, kColorScheme), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_read,
                         GINT_TO_POINTER(1));
  // The connection stays for the life of the process, as the subscription needs it.
}

}  // namespace tarvisk::platform
