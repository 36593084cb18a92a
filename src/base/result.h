#pragma once
// A value or the reason there is none: the shape of every expected failure that is more than
// "nothing". Ours rather than std::expected, which the clang 14 that builds the fuzz targets and
// runs clang-tidy cannot compile from libstdc++.
//
//   Result<FoundTasks, StoreError> found = store.find_tasks(type, pid);
//   if (!found) { log(found.error().message); }
//
// A Result<void, E> holds only the reason of a failure.
#include <optional>
#include <utility>
#include <variant>

namespace qm {

// The failure side of a Result, so that a function can return either side by value.
template <typename E>
struct Failure {
    E error;
};
template <typename E>
Failure<E> failure(E error) {
    return Failure<E>{std::move(error)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}                   // NOLINT: implicit by design
    Result(Failure<E> failed) : held_(std::in_place_index<1>, std::move(failed.error)) {}  // NOLINT

    bool has_value() const { return held_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Only on a result that has a value.
    T& operator*() & { return std::get<0>(held_); }
    const T& operator*() const& { return std::get<0>(held_); }
    T&& operator*() && { return std::get<0>(std::move(held_)); }
    T* operator->() { return &std::get<0>(held_); }
    const T* operator->() const { return &std::get<0>(held_); }
    T value_or(T fallback) const& { return has_value() ? std::get<0>(held_) : std::move(fallback); }
    T value_or(T fallback) && { return has_value() ? std::get<0>(std::move(held_)) : std::move(fallback); }

    // Only on a failed result.
    const E& error() const { return std::get<1>(held_); }

private:
    std::variant<T, E> held_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(Failure<E> failed) : error_(std::move(failed.error)) {}  // NOLINT: implicit by design

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    // Only on a failed result.
    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

}  // namespace qm
