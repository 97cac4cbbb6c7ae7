// KeySet: the de-duplication keys a timeline has taken. A refresh asks it once
// for each new item, most of them keys it has never seen, in a set of thousands
// that the rendering in between has pushed out of the processor's caches. So the
// keys' hashes stand in one flat array probed in a line (an answer for an unseen
// key is one or two reads of neighbouring slots), and a key itself is compared
// only when its full hash matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

class KeySet {
  public:
    KeySet() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // True when the key was not there before.
    bool insert(std::string key) {
        if ((size_ + 1) * 2 > hashes_.size()) grow();
        const std::uint64_t h = hash_of(key);
        std::size_t i = h & mask();
        for (; hashes_[i] != 0; i = (i + 1) & mask())
            if (hashes_[i] == h && keys_[i] == key) return false;
        hashes_[i] = h;
        keys_[i] = std::move(key);
        ++size_;
        return true;
    }
    template <typename It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(std::string(*first));
    }

    std::size_t count(std::string_view key) const { return find(key) == npos ? 0 : 1; }

    // Removes the key; the keys after it in its run move back, so no probe ever
    // stops early at the hole.
    std::size_t erase(std::string_view key) {
        std::size_t hole = find(key);
        if (hole == npos) return 0;
        keys_[hole].clear();
        hashes_[hole] = 0;
        --size_;
        for (std::size_t j = (hole + 1) & mask(); hashes_[j] != 0; j = (j + 1) & mask()) {
            const std::size_t home = hashes_[j] & mask();
            // j's entry may fill the hole when its home slot is not inside (hole, j].
            const bool stays = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (stays) continue;
            hashes_[hole] = hashes_[j];
            keys_[hole] = std::move(keys_[j]);
            hashes_[j] = 0;
            keys_[j].clear();
            hole = j;
        }
        return 1;
    }

    void clear() {
        hashes_.clear();
        keys_.clear();
        size_ = 0;
    }

  private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Never 0, which marks an empty slot.
    static std::uint64_t hash_of(std::string_view key) {
        const std::uint64_t h = std::hash<std::string_view>{}(key);
        return h == 0 ? 1 : h;
    }
    std::size_t mask() const { return hashes_.size() - 1; }

    std::size_t find(std::string_view key) const {
        if (size_ == 0) return npos;
        const std::uint64_t h = hash_of(key);
        for (std::size_t i = h & mask(); hashes_[i] != 0; i = (i + 1) & mask())
            if (hashes_[i] == h && keys_[i] == key) return i;
        return npos;
    }

    // Twice the slots (at least 64); the load stays at most one half.
    void grow() {
        std::vector<std::uint64_t> old_hashes(hashes_.empty() ? 64 : hashes_.size() * 2, 0);
        std::vector<std::string> old_keys(old_hashes.size());
        old_hashes.swap(hashes_);
        old_keys.swap(keys_);
        for (std::size_t i = 0; i < old_hashes.size(); ++i) {
            if (old_hashes[i] == 0) continue;
            std::size_t j = old_hashes[i] & mask();
            while (hashes_[j] != 0) j = (j + 1) & mask();
            hashes_[j] = old_hashes[i];
            keys_[j] = std::move(old_keys[i]);
        }
    }

    std::vector<std::uint64_t> hashes_;
    std::vector<std::string> keys_;
    std::size_t size_ = 0;
};

}  // namespace vantry
