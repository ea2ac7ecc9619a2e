// A value or an error text, returned by operations that can fail in every layer.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tarvisk {

struct error {
  std::string message;
};

template <typename T>
class [[nodiscard]] result {
 public:
  result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  result(error e) : state_(std::move(e)) {}      // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  const std::string& message() const {
    assert(!ok());
    return std::get<1>(state_).message;
  }
  // The error itself, to pass on from a function of another result type:
  // `if (!r) return r.failure();`.
  const error& failure() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, error> state_;
};

// Operations that yield nothing on success.
struct none {};
using status = result<none>;
inline status ok_status() { return none{}; }

}  // namespace tarvisk
