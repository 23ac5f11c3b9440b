#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantorine {

// A failure meant for the user: the text is shown as it is by the window, the console or the
// browser. Failures travel as values; no layer throws across another.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) {
  return Error{std::move(text)};
}

// Either a value or a failure of type E (an Error unless a layer carries its own failure
// record). `value()` on a failure, or `error()` on a success, is a bug.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(state_); }
  const std::string& error_text() const { return error().text; }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }
  const std::string& error_text() const { return error_.text; }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vantorine
