// Semantic versions as SemVer 2.0.0 defines them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/result.h"

namespace tarvisk::context {

struct semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // The dot-separated identifiers after '-'.
  std::vector<std::string> build;        // The dot-separated identifiers after '+'.

  // The text form, for example "1.2.3-rc.1+build.5"; parse_semver of it gives this value back.
  std::string to_string() const;

  friend bool operator==(const semver&, const semver&) = default;
};

// Parses `text` as a whole SemVer 2.0.0 version, with no leading "v" and no surrounding
// whitespace; the error names the text and what is wrong with it.
result<semver> parse_semver(std::string_view text);

}  // namespace tarvisk::context
