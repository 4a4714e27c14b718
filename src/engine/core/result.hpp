#pragma once
// Result<T>: a value or a DwError. Errors travel outward as values.
#include <cassert>
#include <utility>
#include <variant>

#include "core/error.hpp"

namespace kolm {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(DwError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const DwError& error() const& { return std::get<1>(state_); }
  DwError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, DwError> state_;
};

// Status: success or a DwError, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(DwError error) : error_(std::move(error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const DwError& error() const& { return error_; }
  DwError&& error() && { return std::move(error_); }

 private:
  DwError error_{ErrorKind::Unsupported, {}};
  bool failed_ = false;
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
