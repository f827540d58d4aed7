#pragma once
// Errors as values at every boundary the page can reach: a Result carries the
// value or the one error sentence the page will see.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrova {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
  // A Result owns its value: a reference would dangle once the callee's
  // object is gone, and KESTROVA_TRY hands the value out by moving it.
  static_assert(!std::is_reference_v<T>, "Result holds values, not references");

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() { return std::move(std::get<1>(v_)); }
  // Moves the value out; only after ok().
  T release_value() { return std::move(std::get<0>(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() { return Error{std::move(error_)}; }
  void release_value() {}

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

namespace detail {
// What KESTROVA_TRY accepts: a Result of a value type or of void.
template <typename R>
inline constexpr bool kTryable = false;
template <typename T>
inline constexpr bool kTryable<Result<T>> = !std::is_reference_v<T>;
}  // namespace detail

}  // namespace kestrova

// Returns a failed Result's error from the enclosing function; otherwise the
// expression's value is the Result's value, moved out (nothing for a Status):
//   auto path = KESTROVA_TRY(a.required_string("path"));
//   KESTROVA_TRY(save(path));
// A GNU statement expression, as GCC and Clang both take.
#define KESTROVA_TRY(expr)                                                                      \
  ({                                                                                            \
    auto&& kestrova_try_r_ = (expr);                                                            \
    static_assert(::kestrova::detail::kTryable<std::remove_cvref_t<decltype(kestrova_try_r_)>>, \
                  "KESTROVA_TRY takes a Result of a value or of void");                         \
    if (!kestrova_try_r_.ok()) return kestrova_try_r_.take_error();                             \
    kestrova_try_r_.release_value();                                                            \
  })
