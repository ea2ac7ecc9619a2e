// Test helper: sets the apps' colour scheme of the user's personalisation settings ("light" or
// "dark") and tells every top-level window, as the system does when the user switches it.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 || (std::wcscmp(argv[1], L"light") != 0 && std::wcscmp(argv[1], L"dark") != 0))
    return 2;
  const DWORD light = std::wcscmp(argv[1], L"light") == 0 ? 1 : 0;
  if (RegSetKeyValueW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                      L"AppsUseLightTheme", REG_DWORD, &light, sizeof light) != ERROR_SUCCESS)
    return 1;
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                      reinterpret_cast<LPARAM>(L"ImmersiveColorSet"), SMTO_ABORTIFHUNG, 5000,
                      &result);
  return 0;
}
