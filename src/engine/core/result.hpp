#pragma once
// Result<T>: a value or a DwError. Errors travel outward as values.
#include <cassert>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "core/error.hpp"

namespace kolm {

// The error lives on the heap: results pass through every step of an
// evaluation and are moved at each, while errors are rare, so a result is
// its value and one pointer, and moving it needs no dispatch.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : ok_(true) { new (&value_) T(std::move(value)); }
  Result(DwError error) : ok_(false), error_(std::make_unique<DwError>(std::move(error))) {}
  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : ok_(other.ok_) {
    if (ok_) new (&value_) T(std::move(other.value_));
    else error_ = std::move(other.error_);
  }
  Result(const Result& other) : ok_(other.ok_) {
    if (ok_) new (&value_) T(other.value_);
    else error_ = std::make_unique<DwError>(*other.error_);
  }
  Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this == &other) return *this;
    if (ok_) value_.~T();
    ok_ = other.ok_;
    if (ok_) new (&value_) T(std::move(other.value_));
    else error_ = std::move(other.error_);
    return *this;
  }
  Result& operator=(const Result& other) {
    if (this != &other) *this = Result(other);
    return *this;
  }
  ~Result() {
    if (ok_) value_.~T();
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok_);
    return value_;
  }
  const T& value() const& {
    assert(ok_);
    return value_;
  }
  T&& value() && {
    assert(ok_);
    return std::move(value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const DwError& error() const& {
    assert(!ok_ && error_);
    return *error_;
  }
  DwError&& error() && {
    assert(!ok_ && error_);
    return std::move(*error_);
  }

 private:
  bool ok_;
  union {
    T value_;
  };
  std::unique_ptr<DwError> error_;
};

// Status: success or a DwError, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(DwError error) : error_(std::make_unique<DwError>(std::move(error))) {}
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;
  Status(const Status& other) : error_(other.error_ ? std::make_unique<DwError>(*other.error_) : nullptr) {}
  Status& operator=(const Status& other) {
    error_ = other.error_ ? std::make_unique<DwError>(*other.error_) : nullptr;
    return *this;
  }
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const DwError& error() const& {
    assert(!ok());
    return *error_;
  }
  DwError&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::unique_ptr<DwError> error_;
};

}  // namespace kolm

// KOLM_TRY(expr): the value of a Result, or return its error from the
// enclosing function (a GNU statement expression; GCC and Clang both have it).
#define KOLM_TRY(expr)                                   \
  ({                                                     \
    auto kolm_try_result_ = (expr);                      \
    if (!kolm_try_result_.ok())                          \
      return std::move(kolm_try_result_).error();        \
    std::move(kolm_try_result_).value();                 \
  })

// KOLM_CHECK(expr): return the error of a Status or Result, dropping any value.
#define KOLM_CHECK(expr)                                 \
  do {                                                   \
    auto kolm_check_result_ = (expr);                    \
    if (!kolm_check_result_.ok())                        \
      return std::move(kolm_check_result_).error();      \
  } while (0)
