// The Secret Service back end of the credential store (gnome-keyring, KWallet, ...).
#include <libsecret/secret.h>

#include <mutex>

#include "os/secret_store.h"
#include "version.h"

namespace vantry {

namespace {

// Our own schema: one entry per program, configuration folder, store folder and key.
const SecretSchema* preference_schema() {
    // Built once, on the first call, and kept for the life of the process, so the returned pointer
    // stays valid.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "io.github.vantry.Preference";
        // With no flags, libsecret matches the schema name as well as the attributes, so changing
        // the name would hide the entries already stored.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"program", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"config_dir", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[3] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The null name ends the attribute list.
        s.attributes[4] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// A GError from libsecret or D-Bus never carries the secret itself.
[[noreturn]] void raise_unavailable(GError* error, const char* what) {
    // A failed lookup reads "the Secret Service is unavailable (lookup: reason)"; without a GError
    // only the operation stands in the parentheses.
    std::string message = std::string("the Secret Service is unavailable (") + what;
    if (error && error->message) message += std::string(": ") + error->message;
    message += ")";
    // Takes over the error; its text has been copied into `message` by now.
    if (error) g_error_free(error);
    throw SecretStoreUnavailable(message);
}

class LibsecretStore : public SecretStore {
  public:
    std::optional<std::string> get(const SecretKey& key) override {
        std::lock_guard guard(lock_);
        GError* error = nullptr;
        // The variable arguments are name and value pairs, which must match the schema and be the
        // same four in get, set and remove, or an entry would not be found again. The cast makes
        // the closing null a full pointer, which a bare NULL need not be in a variadic call.
        gchar* value = secret_password_lookup_sync(
            preference_schema(), nullptr, &error, "program", APP_NAME, "config_dir",
            key.config_dir.c_str(), "folder", key.store_folder.c_str(), "key", key.key.c_str(),
            static_cast<const char*>(nullptr));
        // Checked before `value`, because a null value without an error only means that there is
        // no entry.
        if (error) {
            if (value) secret_password_free(value);
            raise_unavailable(error, "lookup");
        }
        if (!value) return std::nullopt;
        std::string result(value);
        secret_password_free(value);
        return result;
    }

    void set(const SecretKey& key, const std::string& value) override {
        std::lock_guard guard(lock_);
        // Only for people looking through their keyring; lookups go by the attributes. Key "token"
        // in folder "account1" ends the label with "token (account1)", in the global store with
        // just "token".
        std::string label =
            std::string(APP_NAME) + " " + key.key +
            (key.store_folder.empty() ? std::string() : " (" + key.store_folder + ")");
        GError* error = nullptr;
        // An item with the same attributes is updated, so setting a key twice leaves one entry.
        gboolean ok = secret_password_store_sync(
            preference_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
            &error, "program", APP_NAME, "config_dir", key.config_dir.c_str(), "folder",
            key.store_folder.c_str(), "key", key.key.c_str(), static_cast<const char*>(nullptr));
        if (error || !ok) raise_unavailable(error, "store");
    }

    void remove(const SecretKey& key) override {
        std::lock_guard guard(lock_);
        GError* error = nullptr;
        // False without an error only means there was nothing to delete.
        secret_password_clear_sync(preference_schema(), nullptr, &error, "program", APP_NAME,
                                   "config_dir", key.config_dir.c_str(), "folder",
                                   key.store_folder.c_str(), "key", key.key.c_str(),
                                   static_cast<const char*>(nullptr));
        if (error) raise_unavailable(error, "delete");
    }

  private:
    // One call at a time: start-up workers open account stores in parallel.
    std::mutex lock_;
};

}  // namespace

std::shared_ptr<SecretStore> make_libsecret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace vantry
