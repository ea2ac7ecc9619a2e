/*
 * Turns version text into a `semver` and back. `parse_semver` hands a fresh `semver` to
 * `reason_invalid`, which cuts the text at '+' and '-' and lets `parse_number` and
 * `parse_identifiers` fill the fields in place. These helpers return a reason, with empty text
 * meaning success, so the first non-empty reason skips the later steps and ends up in the error. A
 * `semver` that was partly filled by then is dropped.
 */
#include "context/semver.h"

#include <charconv>
#include <limits>

namespace tarvisk::context {
namespace {

// Keeps empty parts, so "1..2" gives "1", "" and "2", and empty text gives one empty part; the
// parsers count on this to report what is missing. The views point into `text` and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    // At the last part `end` is npos, and substr cuts the oversized count down to what is left.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Also true for empty text, so callers test for that first.
bool is_digits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier_text(std::string_view text) {
  return text.find_first_not_of(
             "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
         std::string_view::npos;
}

// Returns the reason `part` is not a valid numeric version part, or "" when it is.
std::string parse_number(std::string_view part, const char* which, std::uint64_t& out) {
  const std::string name = std::string(which) + " version";
  if (part.empty()) return name + " is empty";
  if (!is_digits(part)) return name + " \"" + std::string(part) + "\" is not a number";
  // "0" passes, "01" does not.
  if (part.size() > 1 && part[0] == '0') return name + " has a leading zero";
  // Only digits remain, so from_chars can fail only by overflow.
  if (std::from_chars(part.data(), part.data() + part.size(), out).ec != std::errc{}) {
    return name + " is larger than " + std::to_string(std::numeric_limits<std::uint64_t>::max());
  }
  return {};
}

// Returns the reason `text` is not a valid list of identifiers, or "" when it is. Build
// metadata allows numeric identifiers with leading zeros; pre-release parts do not.
std::string parse_identifiers(std::string_view text, const char* what, bool leading_zeros_allowed,
                              std::vector<std::string>& out) {
  for (const std::string_view identifier : split(text, '.')) {
    if (identifier.empty()) return std::string(what) + " has an empty identifier";
    const std::string named = std::string(what) + " identifier \"" + std::string(identifier) + "\"";
    if (!is_identifier_text(identifier)) {
      return named + " holds a character other than 0-9, A-Z, a-z and '-'";
    }
    // Only identifiers made wholly of digits are refused: "01" fails, while "0" and "01a" pass.
    if (!leading_zeros_allowed && identifier.size() > 1 && identifier[0] == '0' &&
        is_digits(identifier)) {
      return named + " has a leading zero";
    }
    out.emplace_back(identifier);
  }
  return {};
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) text += '.';
    text += identifiers[i];
  }
  return text;
}

std::string reason_invalid(std::string_view text, semver& version) {
  if (text.empty()) return "it is empty";
  if (text.find_first_of(" \t\n\v\f\r") != std::string_view::npos) return "it contains whitespace";
  if (text[0] == 'v' || text[0] == 'V') return "it must not begin with \"v\"";

  // The first '+' starts the build metadata; before it, the core holds no '-', so the first
  // '-' starts the pre-release part.
  const std::size_t plus = text.find('+');
  // Without a '+', `plus` is npos and this is the whole text. For "1.2.3-rc.1+b-5" it is
  // "1.2.3-rc.1", so the '-' in the build metadata is not taken for the start of a pre-release.
  const std::string_view before_build = text.substr(0, plus);
  const std::size_t minus = before_build.find('-');

  const std::vector<std::string_view> core = split(before_build.substr(0, minus), '.');
  if (core.size() != 3) return "expected major.minor.patch";
  std::string reason = parse_number(core[0], "major", version.major);
  if (reason.empty()) reason = parse_number(core[1], "minor", version.minor);
  if (reason.empty()) reason = parse_number(core[2], "patch", version.patch);
  // Tests for the '-' itself rather than for text after it, so "1.2.3-" reaches
  // `parse_identifiers` and is refused for an empty identifier.
  if (reason.empty() && minus != std::string_view::npos) {
    reason = parse_identifiers(before_build.substr(minus + 1), "pre-release", false,
                               version.pre_release);
  }
  if (reason.empty() && plus != std::string_view::npos) {
    reason = parse_identifiers(text.substr(plus + 1), "build metadata", true, version.build);
  }
  return reason;
}

}  // namespace

std::string semver::to_string() const {
  std::string text =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + join(pre_release);
  if (!build.empty()) text += '+' + join(build);
  return text;
}

result<semver> parse_semver(std::string_view text) {
  semver version;
  if (std::string reason = reason_invalid(text, version); !reason.empty()) {
    return error{"invalid version \"" + std::string(text) + "\": " + reason};
  }
  return version;
}

}  // namespace tarvisk::context
