// Test helper run under Wine beside tarvisk.exe: finds the top-level dialog with the title given
// and prints it and its child controls, one per line as class, style (hex) and text, in UTF-8.
// Exits 1 while no such dialog exists, so a test can poll for it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                      nullptr, nullptr);
  return result;
}

// Newlines inside a control's text become "\n" so that each control stays on one line.
std::string escaped(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += "\\n";
    else if (c == '\r') result += "\\r";
    else if (c == '\t') result += "\\t";
    else if (c == '\\') result += "\\\\";
    else result += c;
  }
  return result;
}

void print_window(HWND window) {
  wchar_t class_name[256] = {};
  GetClassNameW(window, class_name, 256);
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  std::printf("%s\t%08lx\t%s\n", utf8(class_name).c_str(),
              static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
              escaped(utf8(text)).c_str());
}

BOOL CALLBACK print_child(HWND child, LPARAM) noexcept {
  print_window(child);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog-probe TITLE\n");
    return 2;
  }
  HWND dialog = FindWindowW(L"#32770", argv[1]);
  if (dialog == nullptr || !IsWindowVisible(dialog)) return 1;
  print_window(dialog);
  EnumChildWindows(dialog, print_child, 0);
  return 0;
}
