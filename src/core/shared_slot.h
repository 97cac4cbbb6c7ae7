// SharedSlot: a shared pointer that one thread may replace while others read it
// (the current account, read by workers while the GUI thread switches accounts).
#pragma once

#include <atomic>
#include <memory>

namespace vantry {

template <class T>
class SharedSlot {
  public:
    SharedSlot() = default;
    SharedSlot(std::shared_ptr<T> p) : p_(std::move(p)) {}
    SharedSlot(const SharedSlot& o) : p_(o.load()) {}
    SharedSlot& operator=(const SharedSlot& o) {
        p_.store(o.load());
        return *this;
    }
    SharedSlot& operator=(std::shared_ptr<T> p) {
        p_.store(std::move(p));
        return *this;
    }

    std::shared_ptr<T> load() const { return p_.load(); }
    operator std::shared_ptr<T>() const { return load(); }
    // Keeps the object alive for the length of the member access.
    std::shared_ptr<T> operator->() const { return load(); }
    T* get() const { return load().get(); }
    explicit operator bool() const { return load() != nullptr; }
    // Sets `p` only when the slot is empty; true when it did.
    bool set_if_empty(const std::shared_ptr<T>& p) {
        std::shared_ptr<T> expected;
        return p_.compare_exchange_strong(expected, p);
    }

    friend bool operator==(const SharedSlot& a, const std::shared_ptr<T>& b) {
        return a.load() == b;
    }
    friend bool operator==(const SharedSlot& a, std::nullptr_t) { return a.load() == nullptr; }

  private:
    std::atomic<std::shared_ptr<T>> p_;
};

}  // namespace vantry
