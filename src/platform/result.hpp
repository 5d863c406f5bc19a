// A value or a ready-to-show error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qv {

struct Err {
  std::string text;
};

inline Err make_err(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

// For operations that return nothing on success.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

}  // namespace qv
