// The user's interface languages as the engine wants them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvisk::webview {

// A POSIX locale name ("de_AT.UTF-8@euro") as a BCP 47 tag ("de-AT"); "" for C, POSIX and
// names that are not languages.
std::string locale_to_language_tag(std::string_view locale);

// The user's languages, most preferred first, from the locale environment; the first is the
// user's default interface language. Empty when the user runs the C locale.
std::vector<std::string> user_languages();

}  // namespace tarvisk::webview
