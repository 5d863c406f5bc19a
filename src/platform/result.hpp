// A value or an error: by default a ready-to-show text, or a struct of the
// layer's own that says more (the file layer's says what kind of fault).
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qv {

// An error text on its way into a result.
struct Err {
  std::string text;
};

inline Err make_err(std::string text) { return Err{std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // An empty error; only so that tasks can carry one (asio wants a default).
  Result() requires std::is_default_constructible_v<E> : v_(std::in_place_index<1>) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) requires std::is_same_v<E, std::string>
      : v_(std::in_place_index<1>, std::move(e.text)) {}
  Result(E error) requires(!std::is_same_v<E, std::string>)
      : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// For operations that return nothing on success.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

}  // namespace qv
