// A resource named by its id in an argument: the calling web view's resource of that id, of the
// kind the handler takes. `R::kArgNoun` names the kind in the error ("no image with id 9").
#pragma once

#include <memory>
#include <string>

#include "framework/commands/arg_decoder.h"
#include "framework/commands/builtin_groups.h"

namespace tarvisk::framework {

template <typename R>
  requires std::is_base_of_v<resource, R>
struct arg_decoder<std::shared_ptr<R>> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<std::shared_ptr<R>> decode(const command_call& call, const declared_arg& decl) {
    result<std::uint32_t> rid = arg_decoder<std::uint32_t>::decode(call, decl);
    if (!rid) return rid.failure();
    auto found = call.app.builtins().resources.get<R>(call.webview_label, rid.value());
    if (!found)
      return invalid_arg(call, decl.name, "no " + std::string(R::kArgNoun) + " with id " +
                                              std::to_string(rid.value()));
    return found;
  }
};

}  // namespace tarvisk::framework
