#pragma once
// Errors as values: every fallible operation answers a Result, never throws
// across a module boundary.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace mirelon::core {

// What a failure means to the code that gets it. Callers decide by the code,
// never by searching the text.
enum class ErrorCode : std::uint8_t {
  Failed = 0,        // no code of its own: the text says what went wrong
  Cancelled,         // a cancel token was raised
  DecodeFailed,      // a stem's bytes do not decode or resample
  FetchFailed,       // a stem could not be downloaded
  StorageFull,       // neither the prepared-stem store nor memory can hold a stem
  OutOfMemory,       // an allocation failed on the way; the input may be sound
  DeviceLost,        // the output device went away while it played
  StreamOpenFailed,  // no output stream could be had
  ChannelClosed,     // a channel's page has gone (ended, reloaded, or its window closed): sends stop
};

// The one error value: the system's own text, as the front end sees it, what
// it means, and the stem it concerns when a song's preparation failed on one.
struct Error {
  std::string text;
  ErrorCode code = ErrorCode::Failed;
  std::optional<std::string> stem_id{};

  friend bool operator==(const Error&, const Error&) = default;
};

// The text of every cancellation.
inline constexpr std::string_view kCancelledText = "cancelled";

inline Error cancelled_error() { return Error{std::string(kCancelledText), ErrorCode::Cancelled}; }

// `error` with `prefix` before its text; the code and stem stay.
inline Error prefixed(std::string_view prefix, Error error) {
  error.text.insert(0, prefix);
  return error;
}

// The failing side of a Result, kept apart so that Result<std::string> can
// tell a value from an error.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

inline Failure<Error> fail(std::string text) { return {Error{std::move(text)}}; }
inline Failure<Error> fail(const char* text) { return {Error{text}}; }
inline Failure<Error> fail(ErrorCode code, std::string text) { return {Error{std::move(text), code}}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Failure<F> failure)  // NOLINT: implicit by design
      : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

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
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Failure<F> failure) : error_(std::move(failure.error)), ok_(false) {}  // NOLINT

  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const E& error() const& {
    assert(!ok_);
    return error_;
  }
  E&& error() && {
    assert(!ok_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace mirelon::core
