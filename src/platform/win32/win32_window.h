// What Windows-only parts of the upper layers reach through the Win32 platform: the window
// handle behind a native window, text conversion and the translation of Win32's input.
#pragma once

#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace tarvisk::platform::win32 {

HWND window_of(native_window& window);
// Whether the window's frame was last set dark (DWMWA_USE_IMMERSIVE_DARK_MODE): it follows the
// system's app mode from creation on.
bool dark_frame(native_window& window);

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// A key of WM_KEYDOWN (its virtual-key code) with the modifiers held.
key_event key_from_virtual_key(unsigned virtual_key, modifiers held);
// The modifiers held at the time of the message being handled.
modifiers modifiers_now();

}  // namespace tarvisk::platform::win32
