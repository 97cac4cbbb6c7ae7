// The credential store seam: where secret preference values live instead of
// the JSON files. Linux back end: the Secret Service (libsecret).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantry {

// One entry: the program, the configuration folder (absolute), the store's
// folder relative to it ("" for the global store, "account<N>"), the key name.
struct SecretKey {
    std::string config_dir;
    std::string store_folder;
    std::string key;
};

// The credential store cannot be reached (no Secret Service, locked, ...).
struct SecretStoreUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // Nothing when there is no entry; throws SecretStoreUnavailable.
    virtual std::optional<std::string> get(const SecretKey& key) = 0;
    virtual void set(const SecretKey& key, const std::string& value) = 0;
    // Deleting an absent entry is not an error.
    virtual void remove(const SecretKey& key) = 0;
};

// The store the program uses; the Secret Service unless replaced (tests).
std::shared_ptr<SecretStore> secret_store();
void set_secret_store(std::shared_ptr<SecretStore> store);

// The Secret Service back end.
std::shared_ptr<SecretStore> make_libsecret_store();

// In memory, for tests; `set_available(false)` makes every call throw.
class MemorySecretStore : public SecretStore {
  public:
    std::optional<std::string> get(const SecretKey& key) override;
    void set(const SecretKey& key, const std::string& value) override;
    void remove(const SecretKey& key) override;
    void set_available(bool available);
    std::size_t size() const;
    // Calls of set and remove made while available.
    std::size_t writes() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_ = make_impl();
    static std::shared_ptr<Impl> make_impl();
};

}  // namespace vantry
