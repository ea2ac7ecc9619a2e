// GDK's keys and modifiers as the platform's: the keys the framework acts on by name, every
// other key as key::other.
#include "platform/gtk/gtk_window.h"

#include <array>

namespace tarvisk::platform::gtk {
namespace {

// Turns a GDK key press into the platform's key and modifier flags by scanning one constant table.
// Several keyvals may share a key, as the three Enter keys do, and a keyval without a row comes
// out as key::other.
struct key_row {
  guint keyval;
  key value;
};

// Letters belong here in lower case only: the lookup lowers the keyval first, so a row for
// GDK_KEY_F would never match.
constexpr std::array kKeys{
    key_row{GDK_KEY_f, key::f},
    key_row{GDK_KEY_p, key::p},
    key_row{GDK_KEY_r, key::r},
    key_row{GDK_KEY_0, key::digit_0},
    key_row{GDK_KEY_plus, key::plus},
    key_row{GDK_KEY_equal, key::equal},
    key_row{GDK_KEY_minus, key::minus},
    key_row{GDK_KEY_underscore, key::underscore},
    key_row{GDK_KEY_KP_Add, key::keypad_add},
    key_row{GDK_KEY_KP_Subtract, key::keypad_subtract},
    key_row{GDK_KEY_KP_0, key::keypad_0},
    key_row{GDK_KEY_KP_Insert, key::keypad_insert},
    key_row{GDK_KEY_F3, key::f3},
    key_row{GDK_KEY_F5, key::f5},
    key_row{GDK_KEY_Left, key::left},
    key_row{GDK_KEY_Right, key::right},
    key_row{GDK_KEY_KP_Left, key::keypad_left},
    key_row{GDK_KEY_KP_Right, key::keypad_right},
    key_row{GDK_KEY_Back, key::browser_back},
    key_row{GDK_KEY_Forward, key::browser_forward},
    key_row{GDK_KEY_Reload, key::browser_reload},
    key_row{GDK_KEY_Refresh, key::browser_refresh},
    key_row{GDK_KEY_Return, key::enter},
    key_row{GDK_KEY_KP_Enter, key::enter},
    key_row{GDK_KEY_ISO_Enter, key::enter},
    key_row{GDK_KEY_Escape, key::escape},
};

}  // namespace

modifiers modifiers_from_gdk(GdkModifierType state) {
  // Filled by position: control, shift, alt, then one flag for super, hyper or meta. Caps Lock and
  // Num Lock bits are dropped.
  return {(state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
          (state & GDK_MOD1_MASK) != 0,
          (state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0};
}

key_event key_from_gdk(guint keyval, GdkModifierType state) {
  // Shift+F arrives as GDK_KEY_F and becomes GDK_KEY_f, giving key::f with the shift flag still
  // set.
  guint lower = gdk_keyval_to_lower(keyval);
  key value = key::other;
  for (const key_row& row : kKeys)
    if (row.keyval == lower) value = row.value;
  return {value, modifiers_from_gdk(state)};
}

}  // namespace tarvisk::platform::gtk
