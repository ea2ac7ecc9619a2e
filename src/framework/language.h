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

// The spell checker's dictionaries for the user's languages `tags` (BCP 47, most preferred
// first), by the names dictionaries go by ("de_AT", "de"); American English for a user without
// languages (the C locale).
std::vector<std::string> spelling_languages(const std::vector<std::string>& tags);

}  // namespace tarvisk::framework
