// The user's interface languages: what the engine is given, and what the shell's own pages
// are written in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvisk::framework {

// A locale name, POSIX ("de_AT.UTF-8@euro") or Windows ("de-AT"), as a BCP 47 tag ("de-AT");
// "" for C, POSIX and names that are not languages.
std::string locale_to_language_tag(std::string_view locale);

// The user's languages, most preferred first, from the locale environment; the first is the
// user's default interface language. Empty when the user runs the C locale.
std::vector<std::string> user_languages();

}  // namespace tarvisk::framework
