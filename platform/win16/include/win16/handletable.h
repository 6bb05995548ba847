// A table of 16-bit handles handed out round-robin, so that a closed handle's number is not
// reused at once. Used for windows, modules, timers and the stacks' sockets.
#pragma once

#include <cstdint>
#include <map>

namespace win16 {

template <typename T>
class HandleTable {
public:
    // Handles run from first to last inclusive.
    HandleTable(uint16_t first, uint16_t last) : first_(first), last_(last), next_(first) {}

    // A free handle for value, or 0 when the table is full (0 is never a handle here).
    uint16_t Add(T value) {
        uint32_t span = static_cast<uint32_t>(last_) - first_ + 1;
        for (uint32_t tries = 0; tries < span; ++tries) {
            uint16_t h = next_;
            next_ = next_ >= last_ ? first_ : static_cast<uint16_t>(next_ + 1);
            if (h != 0 && !items_.count(h)) {
                items_.emplace(h, std::move(value));
                return h;
            }
        }
        return 0;
    }

    T* Find(uint16_t h) {
        auto it = items_.find(h);
        return it == items_.end() ? nullptr : &it->second;
    }
    const T* Find(uint16_t h) const {
        auto it = items_.find(h);
        return it == items_.end() ? nullptr : &it->second;
    }
    bool Remove(uint16_t h) { return items_.erase(h) != 0; }
    size_t Size() const { return items_.size(); }
    // Iteration in handle order.
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    uint16_t first_, last_, next_;
    std::map<uint16_t, T> items_;
};

} // namespace win16
