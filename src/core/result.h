// Result<T, E>: the value of a fallible step or its error, shaped like std::expected so it can
// be swapped for it once the toolchain offers C++23. Asking a Result for the side it does not
// hold is a bug and asserts.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace pellucor {

// A forward declaration is enough for AppError to be the default E. Any Result that uses it needs
// the full type where it is instantiated.
struct AppError;

// The wrapper marks a value as an error, so a Result built from it takes the error side even when
// T could also be built from that value.
template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// Lets Unexpected(std::string("x")) deduce Unexpected<std::string> without naming the type.
template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E = AppError>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Implicit from anything T can be constructed from, so a function returning Result<T> can simply
  // return a T.
  template <typename U = T, typename = std::enable_if_t<std::is_constructible_v<T, U&&>>>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT(google-explicit-constructor)
  // G only needs to convert to E. For example, Unexpected("bad") can become Result<int,
  // std::string>.
  template <typename G>
  Result(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  // The rvalue overload moves the value out of the variant instead of copying it.
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

// The void form stores no value: success is the flag ok_, which starts true, so a
// default-constructed Result is a success.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <typename G>
  Result(Unexpected<G> error) : error_(std::move(error).error()), ok_(false) {}  // NOLINT

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Only asserts that there is no error; there is nothing to return.
  void value() const { assert(ok_); }

  E& error() & {
    assert(!ok_);
    return *error_ptr();
  }
  const E& error() const& {
    assert(!ok_);
    return *error_ptr();
  }
  E&& error() && {
    assert(!ok_);
    return std::move(*error_ptr());
  }

 private:
  E* error_ptr() { return &std::get<1>(error_); }
  const E* error_ptr() const { return &std::get<1>(error_); }
  // monostate is the first alternative, so a success holds no E and E needs no default
  // constructor.
  std::variant<std::monostate, E> error_;
  bool ok_ = true;
};

}  // namespace pellucor
