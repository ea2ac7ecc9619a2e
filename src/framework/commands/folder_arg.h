// A folder given as an absolute path, read normalised: a relative one would depend on the
// shell's working directory.
#pragma once

#include <string>

#include "framework/commands/arg_decoder.h"
#include "framework/native_path.h"

namespace tarvisk::framework {

struct absolute_folder {
  std::string path;
};

template <>
struct arg_decoder<absolute_folder> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<absolute_folder> decode(const command_call& call, const declared_arg& decl) {
    result<std::string> path = arg_decoder<std::string>::decode(call, decl);
    if (!path) return path.failure();
    if (!native_path::is_absolute(path.value()))
      return invalid_arg(call, decl.name, "expected an absolute path");
    return absolute_folder{native_path::normalize(path.value())};
  }
};

}  // namespace tarvisk::framework
