/*
 * Hands out one process-wide credential store and implements the in-memory one. secret_store()
 * builds the libsecret store on first use unless set_secret_store() has already put another in
 * place. Callers share ownership, so a replaced store lives until its last holder lets go.
 */
#include "os/secret_store.h"

#include <map>
#include <mutex>
#include <tuple>

namespace vantry {

namespace {

struct GlobalStore {
    std::mutex lock;
    std::shared_ptr<SecretStore> store;
};

// Never destroyed: stores are saved from an atexit handler.
GlobalStore& global_store() {
    static GlobalStore* g = new GlobalStore();
    return *g;
}

}  // namespace

std::shared_ptr<SecretStore> secret_store() {
    GlobalStore& g = global_store();
    std::lock_guard guard(g.lock);
    // Creating it under the lock gives two threads racing on the first call the same store. After
    // set_secret_store(nullptr) the next call builds a new libsecret store.
    if (!g.store) g.store = make_libsecret_store();
    return g.store;
}

void set_secret_store(std::shared_ptr<SecretStore> store) {
    GlobalStore& g = global_store();
    std::lock_guard guard(g.lock);
    g.store = std::move(store);
}

struct MemorySecretStore::Impl {
    mutable std::mutex lock;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> entries;
    bool available = true;
    std::size_t writes = 0;

    static auto id(const SecretKey& k) {
        return std::make_tuple(k.config_dir, k.store_folder, k.key);
    }
    // Expects `lock` to be held. It runs before the entries are touched, so a refused set or
    // remove changes neither the map nor `writes`.
    void check() const {
        if (!available) throw SecretStoreUnavailable("the credential store is unavailable");
    }
};

std::shared_ptr<MemorySecretStore::Impl> MemorySecretStore::make_impl() {
    return std::make_shared<Impl>();
}

std::optional<std::string> MemorySecretStore::get(const SecretKey& key) {
    std::lock_guard guard(impl_->lock);
    impl_->check();
    auto it = impl_->entries.find(Impl::id(key));
    if (it == impl_->entries.end()) return std::nullopt;
    return it->second;
}

void MemorySecretStore::set(const SecretKey& key, const std::string& value) {
    std::lock_guard guard(impl_->lock);
    impl_->check();
    impl_->entries[Impl::id(key)] = value;
    ++impl_->writes;
}

void MemorySecretStore::remove(const SecretKey& key) {
    std::lock_guard guard(impl_->lock);
    impl_->check();
    impl_->entries.erase(Impl::id(key));
    // Counts even when nothing was erased: removing an absent key twice adds 2 here and leaves
    // size() as it was.
    ++impl_->writes;
}

void MemorySecretStore::set_available(bool available) {
    std::lock_guard guard(impl_->lock);
    impl_->available = available;
}

std::size_t MemorySecretStore::size() const {
    std::lock_guard guard(impl_->lock);
    return impl_->entries.size();
}

std::size_t MemorySecretStore::writes() const {
    std::lock_guard guard(impl_->lock);
    return impl_->writes;
}

}  // namespace vantry
