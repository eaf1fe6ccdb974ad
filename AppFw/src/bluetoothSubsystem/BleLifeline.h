#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace zek::bluetooth::ble {

// The adapter keeps the callbacks it is given for as long as it lives, longer than the BLE
// objects that give them. A callback made here reaches its owner only while the owner lives;
// cut() (or the owner's end) waits for a callback that runs and silences the rest.
template <typename Owner>
class Lifeline {
  public:
    explicit Lifeline(Owner* owner) : shared(std::make_shared<Shared>(owner)) {}
    ~Lifeline() { cut(); }
    Lifeline(const Lifeline&) = delete;
    Lifeline& operator=(const Lifeline&) = delete;

    void cut() {
        std::lock_guard<std::recursive_mutex> lock(shared->mutex);
        shared->owner = nullptr;
    }

    // A callable that runs call(owner, arguments...) while the owner lives; afterwards it does
    // nothing and returns a value-initialised result.
    template <typename Call>
    auto bind(Call call) const {
        return [s = shared, call](auto&&... arguments) {
            using Result = decltype(call(*s->owner, std::forward<decltype(arguments)>(arguments)...));
            std::lock_guard<std::recursive_mutex> lock(s->mutex);
            if (s->owner == nullptr) {
                if constexpr (std::is_void_v<Result>) {
                    return;
                } else {
                    return Result{};
                }
            }
            return call(*s->owner, std::forward<decltype(arguments)>(arguments)...);
        };
    }

  private:
    struct Shared {
        explicit Shared(Owner* o) : owner(o) {}
        std::recursive_mutex mutex;
        Owner* owner;
    };
    std::shared_ptr<Shared> shared;
};

}  // namespace zek::bluetooth::ble
