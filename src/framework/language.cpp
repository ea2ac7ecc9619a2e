/*
 * Turns the system's locale names into language tags, and tags into dictionary names.
 * user_languages runs each preferred name through locale_to_language_tag and drops the empty
 * results; spelling_languages takes such a list. Both keep the order of preference.
 */
#include "framework/language.h"

#include <algorithm>
#include <cctype>

#include "platform/system_services.h"

namespace tarvisk::framework {

std::string locale_to_language_tag(std::string_view locale) {
  // Cuts encoding and modifier: "de_AT.UTF-8@euro" leaves "de_AT". Without either, the whole name
  // stays.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag;
  std::size_t part = 0;
  // The bound is inclusive so that a trailing separator counts: "de_" yields an empty second
  // piece, which is refused. After the last piece, start is size + 1 and the loop ends.
  for (std::size_t start = 0; start <= locale.size(); ++part) {
    std::size_t end = std::min(locale.find_first_of("_-", start), locale.size());
    std::string_view piece = locale.substr(start, end - start);
    bool letters = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](unsigned char c) {
      return std::isalpha(c) != 0;
    });
    bool alnum = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](unsigned char c) {
      return std::isalnum(c) != 0;
    });
    if (part == 0) {
      if (!letters || piece.size() < 2 || piece.size() > 3) return {};
      for (char c : piece) tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      if (!alnum || piece.size() < 2 || piece.size() > 8) return {};
      tag += '-';
      for (char c : piece) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    start = end + 1;
  }
  return tag;
}

std::vector<std::string> user_languages() {
  std::vector<std::string> tags;
  for (const std::string& name : platform::preferred_language_names()) {
    std::string tag = locale_to_language_tag(name);
    // "de_AT.UTF-8" and "de_AT" give the same tag; the first keeps its place.
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end())
      tags.push_back(tag);
  }
  return tags;
}

std::vector<std::string> spelling_languages(const std::vector<std::string>& tags) {
  std::vector<std::string> names;
  for (std::string name : tags) {
    std::replace(name.begin(), name.end(), '-', '_');
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (names.empty()) names.emplace_back("en_US");
  return names;
}

}  // namespace tarvisk::framework
