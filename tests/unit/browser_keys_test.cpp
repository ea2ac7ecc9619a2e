/*
 * Checks which browser action a key press or mouse button stands for, which keys the page sees
 * first, and the text that reports the number of search matches. Key rows start from GDK values
 * and pass through the GTK platform's key_from_gdk before key_action decides, so a failing row can
 * come from either step. Many rows expect no action, which pins down the keys that must remain
 * with the page.
 */
#include "framework/browser_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/gtk/gtk_window.h"

namespace tarvisk::framework {
namespace {

// C++ does not convert an integer to an enum implicitly, so zero and the combined masks need a
// cast.
constexpr auto kNone = static_cast<GdkModifierType>(0);
constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kAlt = GDK_MOD1_MASK;
constexpr auto kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
// Lock keys and mouse buttons held down change nothing.
constexpr auto kCtrlLocked =
    static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_LOCK_MASK | GDK_MOD2_MASK);

// One key press in GDK's terms with the action expected of it; the name only labels the test.
struct key_row {
  const char* name;
  guint keyval;
  GdkModifierType modifiers;
  browser_action action;
};

class key_action_test : public testing::TestWithParam<key_row> {};

// GDK's keys as the GTK platform hands them over.
TEST_P(key_action_test, maps_the_key) {
  EXPECT_EQ(key_action(platform::gtk::key_from_gdk(GetParam().keyval, GetParam().modifiers)),
            GetParam().action);
}

// GDK reports the upper-case keyval when Shift or Caps Lock is on, so Ctrl+F with Caps Lock
// arrives as GDK_KEY_F and Ctrl+Shift+R as GDK_KEY_R; both cases of a letter have to match.
// Modifiers must fit exactly: Ctrl+R reloads, but adding Alt gives none, and adding Shift turns it
// into a reload without the cache. A new shortcut needs a row here and must not collide with those
// expected to give none.
INSTANTIATE_TEST_SUITE_P(
    rows, key_action_test,
    testing::Values(
        // find
        key_row{"ctrl_f", GDK_KEY_f, kCtrl, browser_action::find},
        key_row{"ctrl_f_with_caps_lock", GDK_KEY_F, kCtrlLocked, browser_action::find},
        key_row{"f3", GDK_KEY_F3, kNone, browser_action::find_next},
        key_row{"shift_f3", GDK_KEY_F3, kShift, browser_action::find_previous},
        // print
        key_row{"ctrl_p", GDK_KEY_p, kCtrl, browser_action::print},
        // reload
        key_row{"f5", GDK_KEY_F5, kNone, browser_action::reload},
        key_row{"ctrl_r", GDK_KEY_r, kCtrl, browser_action::reload},
        key_row{"reload_key", GDK_KEY_Reload, kNone, browser_action::reload},
        key_row{"refresh_key", GDK_KEY_Refresh, kNone, browser_action::reload},
        key_row{"ctrl_f5", GDK_KEY_F5, kCtrl, browser_action::reload_no_cache},
        key_row{"shift_f5", GDK_KEY_F5, kShift, browser_action::reload_no_cache},
        key_row{"ctrl_shift_r", GDK_KEY_R, kCtrlShift, browser_action::reload_no_cache},
        // history
        key_row{"alt_left", GDK_KEY_Left, kAlt, browser_action::back},
        key_row{"alt_keypad_left", GDK_KEY_KP_Left, kAlt, browser_action::back},
        key_row{"back_key", GDK_KEY_Back, kNone, browser_action::back},
        key_row{"alt_right", GDK_KEY_Right, kAlt, browser_action::forward},
        key_row{"forward_key", GDK_KEY_Forward, kNone, browser_action::forward},
        // the page's own keys
        key_row{"plain_f", GDK_KEY_f, kNone, browser_action::none},
        key_row{"plain_r", GDK_KEY_r, kNone, browser_action::none},
        key_row{"plain_left", GDK_KEY_Left, kNone, browser_action::none},
        key_row{"ctrl_left", GDK_KEY_Left, kCtrl, browser_action::none},
        key_row{"ctrl_alt_r", GDK_KEY_r, static_cast<GdkModifierType>(kCtrl | kAlt),
                browser_action::none},
        key_row{"ctrl_shift_p", GDK_KEY_P, kCtrlShift, browser_action::none},
        // developer tools stay closed
        key_row{"f12", GDK_KEY_F12, kNone, browser_action::none},
        key_row{"ctrl_shift_i", GDK_KEY_I, kCtrlShift, browser_action::none},
        key_row{"ctrl_shift_j", GDK_KEY_J, kCtrlShift, browser_action::none},
        key_row{"ctrl_shift_c", GDK_KEY_C, kCtrlShift, browser_action::none},
        key_row{"ctrl_u", GDK_KEY_u, kCtrl, browser_action::none}),
    [](const auto& info) { return std::string(info.param.name); });

// The decision takes the key alone, without modifiers. The keypad's left arrow is converted to the
// same kind of key as the ordinary one and has to give the same answer.
TEST(page_gets_key_first, except_the_arrows_the_engine_keeps) {
  auto first = [](guint keyval) {
    return page_gets_key_first(platform::gtk::key_from_gdk(keyval, kNone).key);
  };
  // These keys go to the page before the shell, even F5 and Back, which have browser actions of
  // their own.
  EXPECT_TRUE(first(GDK_KEY_r));
  EXPECT_TRUE(first(GDK_KEY_F5));
  EXPECT_TRUE(first(GDK_KEY_Back));
  EXPECT_FALSE(first(GDK_KEY_Left));
  EXPECT_FALSE(first(GDK_KEY_Right));
  EXPECT_FALSE(first(GDK_KEY_KP_Left));
}

// GDK numbers the side buttons 8 and 9 on X11. Buttons 1 and 3, the left and right ones, must give
// none, or ordinary clicks would navigate.
TEST(button_action, back_and_forward_buttons) {
  EXPECT_EQ(button_action(8), browser_action::back);
  EXPECT_EQ(button_action(9), browser_action::forward);
  EXPECT_EQ(button_action(1), browser_action::none);
  EXPECT_EQ(button_action(3), browser_action::none);
}

// A number of matches and a language, with the full sentence expected for them.
struct count_row {
  const char* name;
  unsigned matches;
  text_language language;
  const char* text;
};

class find_count_test : public testing::TestWithParam<count_row> {};

TEST_P(find_count_test, says_how_many) {
  EXPECT_EQ(find_count_text(GetParam().matches, GetParam().language), GetParam().text);
}

// Zero has its own sentence in both languages. English also needs a singular, so 1 gives "1 match"
// and 12 gives "12 matches"; the Chinese wording is the same for 1 and 12.
INSTANTIATE_TEST_SUITE_P(
    rows, find_count_test,
    testing::Values(count_row{"en_none", 0, text_language::en, "No matches"},
                    count_row{"en_one", 1, text_language::en, "1 match"},
                    count_row{"en_many", 12, text_language::en, "12 matches"},
                    count_row{"zh_none", 0, text_language::zh, "无匹配项"},
                    count_row{"zh_one", 1, text_language::zh, "1 个匹配项"},
                    count_row{"zh_many", 12, text_language::zh, "12 个匹配项"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework
