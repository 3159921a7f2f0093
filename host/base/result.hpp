// Failures as values: an answer or a short text saying what went wrong.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kelvor::host {

// The failure's text, which callers read to report it; it carries no code or kind.
struct Error {
  std::string message;
};

// Lets a failing path write return fail("..."), which converts into any Result through its Error
// constructor.
inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function returning Result<T> can return a T or an Error
  // directly.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Valid only when ok(): on a failure std::get throws std::bad_variant_access, and so do the
  // operators built on it.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Valid only on a failure; on a success std::get throws std::bad_variant_access.
  [[nodiscard]] const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // A default-built one is a success whose error_ has an empty message; only this constructor sets
  // failed_.
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  [[nodiscard]] bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  [[nodiscard]] const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace kelvor::host
