// The Win32 platform's keys: virtual-key codes as the framework's browser keys and zoom see them.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32_window.h"

namespace tarvisk::platform {
namespace {

struct key_row {
  const char* name;
  unsigned virtual_key;
  key expected;
};

class virtual_key_test : public testing::TestWithParam<key_row> {};

TEST_P(virtual_key_test, maps_the_key) {
  const modifiers held{.ctrl = true, .shift = false, .alt = true, .other = false};
  key_event event = win32::key_from_virtual_key(GetParam().virtual_key, held);
  EXPECT_EQ(event.key, GetParam().expected);
  // The modifiers come through as they were held.
  EXPECT_TRUE(event.held.ctrl);
  EXPECT_FALSE(event.held.shift);
  EXPECT_TRUE(event.held.alt);
}

INSTANTIATE_TEST_SUITE_P(
    rows, virtual_key_test,
    testing::Values(
        // browser keys
        key_row{"f", 'F', key::f},
        key_row{"p", 'P', key::p},
        key_row{"r", 'R', key::r},
        key_row{"f3", VK_F3, key::f3},
        key_row{"f5", VK_F5, key::f5},
        key_row{"left", VK_LEFT, key::left},
        key_row{"right", VK_RIGHT, key::right},
        key_row{"browser_back", VK_BROWSER_BACK, key::browser_back},
        key_row{"browser_forward", VK_BROWSER_FORWARD, key::browser_forward},
        key_row{"browser_refresh", VK_BROWSER_REFRESH, key::browser_reload},
        // zoom: "=" is the plus key's own, "+" is Shift with it
        key_row{"zero", '0', key::digit_0},
        key_row{"equal_plus", VK_OEM_PLUS, key::equal},
        key_row{"minus", VK_OEM_MINUS, key::minus},
        key_row{"keypad_add", VK_ADD, key::keypad_add},
        key_row{"keypad_subtract", VK_SUBTRACT, key::keypad_subtract},
        key_row{"keypad_0", VK_NUMPAD0, key::keypad_0},
        // the find bar's
        key_row{"enter", VK_RETURN, key::enter},
        key_row{"escape", VK_ESCAPE, key::escape},
        // the page's own
        key_row{"f12", VK_F12, key::other},
        key_row{"i", 'I', key::other},
        key_row{"keypad_6", VK_NUMPAD6, key::other}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::platform
