// Failures as values. An Error carries the exact message text that reaches the report; no code in
// the core throws across a module boundary.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrel::scan {

// One failure, with the text that the report prints after "분석 중 오류 발생: ".
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

// A reader's failure: "<reader>: <what>; <number>", the number being the field's value or the
// offset in the file where it was found.
template <typename Number>
[[nodiscard]] Error ReaderError(std::string_view reader, std::string_view what, Number number) {
  std::string text(reader);
  text += ": ";
  text += what;
  text += "; ";
  text += std::to_string(number);
  return Error(std::move(text));
}

// Either a value or an Error. Small stand-in for std::expected (C++23).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  [[nodiscard]] const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  [[nodiscard]] const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  [[nodiscard]] Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace kestrel::scan
