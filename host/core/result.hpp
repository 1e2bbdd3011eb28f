// Result type used across the host and the application: a value or an error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace perlo::host {

// Marks an error text when constructing a Result.
struct Error {
    std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

// Holds either a value (variant index 0) or an error text (index 1), and ok() tests which. Access
// goes by index rather than by type, so Result<std::string> works even though both alternatives
// are then std::string.
template <class T>
class [[nodiscard]] Result {
public:
    // in_place_index picks the alternative, which the variant could not do by type when T is
    // std::string.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // On an error Result, std::get throws std::bad_variant_access, so check ok() first.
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

template <>
class [[nodiscard]] Result<void> {
public:
    // A default-constructed Result<void> is a success with an empty error text.
    Result() = default;
    Result(Error e) : ok_(false), error_(std::move(e.text)) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = true;
    std::string error_;
};

}  // namespace perlo::host
