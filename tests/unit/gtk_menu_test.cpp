// The GTK menus' side of accelerators: the model's reading of a text, as GTK's key and
// modifiers.
#include <gtest/gtest.h>

#include <string>

#include "framework/commands/menu_model.h"
#include "platform/gtk/gtk_menu.h"

namespace tarvisk::framework {
namespace {

struct accelerator_row {
  const char* name;
  const char* text;
  guint key;  // 0: not an accelerator
  GdkModifierType mods;
};

class gtk_accelerator_test : public testing::TestWithParam<accelerator_row> {};

// Reading takes two steps: the text becomes the model's accelerator, which is then turned into
// GTK's key and modifiers. If the first step gives nothing, the second is not called and the
// outputs keep their zeros. A row with key 0 doesn't tell which of the two steps refused the text.
TEST_P(gtk_accelerator_test, parses) {
  guint key = 0;
  GdkModifierType mods{};
  auto accelerator = parse_accelerator(GetParam().text);
  bool parsed = accelerator && platform::gtk::accelerator_keys(*accelerator, &key, &mods);
  EXPECT_EQ(parsed, GetParam().key != 0);
  if (parsed) {
    EXPECT_EQ(key, GetParam().key);
    EXPECT_EQ(mods, GetParam().mods);
  }
}

// Several names must end at GTK's own key: "Ctrl++" and "Ctrl+Plus" both give GDK_KEY_plus,
// "Enter" gives GDK_KEY_Return and "Esc" gives GDK_KEY_Escape. Letters are expected as lower case
// keys, so the "O" in "CmdOrCtrl+O" is GDK_KEY_o and brings no Shift with it. An unknown modifier
// refuses the whole text, even before a good key such as Q.
INSTANTIATE_TEST_SUITE_P(
    rows, gtk_accelerator_test,
    testing::Values(
        accelerator_row{"cmd_or_ctrl", "CmdOrCtrl+O", GDK_KEY_o, GDK_CONTROL_MASK},
        accelerator_row{"several_modifiers", "Ctrl+Shift+Alt+S", GDK_KEY_s,
                        GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK)},
        accelerator_row{"case_of_modifiers", "commandorcontrol+q", GDK_KEY_q, GDK_CONTROL_MASK},
        accelerator_row{"function_key", "F5", GDK_KEY_F5, GdkModifierType{}},
        accelerator_row{"plus_key", "Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
        accelerator_row{"plus_by_name", "Ctrl+Plus", GDK_KEY_plus, GDK_CONTROL_MASK},
        accelerator_row{"super", "Super+Space", GDK_KEY_space, GDK_SUPER_MASK},
        accelerator_row{"enter", "Alt+Enter", GDK_KEY_Return, GDK_MOD1_MASK},
        accelerator_row{"page_down", "Shift+PageDown", GDK_KEY_Page_Down, GDK_SHIFT_MASK},
        accelerator_row{"escape", "Esc", GDK_KEY_Escape, GdkModifierType{}},
        accelerator_row{"arrow", "Ctrl+Left", GDK_KEY_Left, GDK_CONTROL_MASK},
        // refused
        accelerator_row{"unknown_modifier", "Hyper+Q", 0, GdkModifierType{}},
        accelerator_row{"unknown_key", "Ctrl+NoSuchKey", 0, GdkModifierType{}},
        accelerator_row{"empty", "", 0, GdkModifierType{}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework
