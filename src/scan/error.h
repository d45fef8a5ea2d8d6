// Failures as values. An Error carries the exact message text that reaches the report; no code in
// the core throws across a module boundary. The one exception that enters this module, the
// detector's std::bad_alloc (detect/detect.h), is caught by the scanners' entry points and leaves
// them as ErrorCode::kOutOfMemory.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrel::scan {

// What kind of failure an Error is: what callers branch on (an exit status, a JSON member, a
// message of their own). The text stays the report's; no caller reads it to tell kinds apart.
enum class ErrorCode {
  kFormat,            // the bytes are not a container that can be read (the readers' errors)
  kNotFound,          // no such file or folder
  kPermissionDenied,  // the system refused access
  kIsFolder,          // a folder where a file was wanted
  kNotRegularFile,    // a FIFO, socket or device
  kOpenFailed,        // any other failure to open
  kReadFailed,        // a read or the size failed once the file was open
  kOutOfMemory,       // the memory an analysis needs could not be had
  kTooLarge,          // over a size limit the caller set
  kTimedOut,          // over a time limit the caller set
};

// One failure, with the text that the report prints after "분석 중 오류 발생: ", and its code. A
// failure of the system also keeps the system's own message without the operation and path
// (`detail`: "Permission denied"); for the others `detail` is the message.
class Error {
 public:
  explicit Error(std::string message, ErrorCode code = ErrorCode::kFormat)
      : message_(std::move(message)), code_(code) {}
  Error(std::string message, ErrorCode code, std::string detail)
      : message_(std::move(message)), detail_(std::move(detail)), code_(code) {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] ErrorCode code() const noexcept { return code_; }
  [[nodiscard]] const std::string& detail() const noexcept {
    return detail_.empty() ? message_ : detail_;
  }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::string detail_;
  ErrorCode code_ = ErrorCode::kFormat;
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
