// The Secret Service back end against a real gnome-keyring on the session bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "config.h"
#include "os/secret_store.h"
#include "support/test_env.h"

using namespace vantry;
using vantry::test::read_file;
using vantry::test::ScopedConfigHome;
using vantry::test::write_file;

namespace {

class SecretStoreLibsecret : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here still runs TearDown, with dir left empty.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run inside dbus-run-session with gnome-keyring)";
        // A folder of our own, so that runs never meet each other's entries.
        dir = "/vantry-test/" + std::to_string(getpid()) + "-" +
              std::to_string(std::random_device{}());
        reset_portable_mode_cache();
    }
    void TearDown() override {
        // An empty dir means that SetUp skipped, so there is nothing to remove.
        if (dir.empty()) return;
        for (const char* folder : {"", "account1", "account2"})
            for (const auto& key : secret_key_names()) try {
                    // Each removal has its own try, so that one failure does not keep the
                    // remaining entries from being deleted. The three folder names are those under
                    // which the tests store entries.
                    store->remove({dir, folder, key});
                } catch (...) {
                }
        // The second test installs this fixture's store for the whole process, so a fresh one
        // takes its place.
        set_secret_store(make_libsecret_store());
    }

    std::shared_ptr<SecretStore> store = make_libsecret_store();
    std::string dir;
};

}  // namespace

TEST_F(SecretStoreLibsecret, StoresReadsReplacesAndDeletes) {
    const SecretKey global{dir, "", "openai_api_key"};
    const SecretKey account{dir, "account1", "access_token"};
    const SecretKey other_key{dir, "account1", "client_secret"};

    EXPECT_EQ(store->get(global), std::nullopt);
    store->set(global, "sk-global");
    // The two escaped bytes are one UTF-8 character, which must come back unchanged.
    store->set(account, "tok-\xc3\xa9-1");
    EXPECT_EQ(store->get(global), "sk-global");
    EXPECT_EQ(store->get(account), "tok-\xc3\xa9-1");
    EXPECT_EQ(store->get(other_key), std::nullopt);
    // Same account and key under another configuration folder: the folder is part of the identity
    // of an entry.
    EXPECT_EQ(store->get({dir + "/other", "account1", "access_token"}), std::nullopt);

    store->set(account, "tok-2");  // replaces, never adds a second entry
    EXPECT_EQ(store->get(account), "tok-2");
    store->remove(account);
    EXPECT_EQ(store->get(account), std::nullopt);
    EXPECT_NO_THROW(store->remove(account));  // absent is not an error
    EXPECT_EQ(store->get(global), "sk-global");
}

TEST_F(SecretStoreLibsecret, ConfigKeepsTokensInTheKeyring) {
    ScopedConfigHome home;
    set_secret_store(store);
    // Config files its secrets under the normalised path of the configuration folder. Setting dir
    // to that path serves the lookups below and lets TearDown remove the entries.
    dir = std::filesystem::path(home.folder()).lexically_normal().string();
    const std::string file = home.folder() + "/account1/config.json";

    write_file(file, "{\"access_token\": \"tok-plain\", \"instance_url\": \"https://x.org\"}");
    {
        // Opening the account moves the plain token from the file to the keyring, and a secret set
        // later goes there directly. The file read below therefore holds only the instance
        // address.
        auto c = Config::open("Vantry/account1", true);
        c->set("client_secret", "cs-1");
    }
    EXPECT_EQ(read_file(file), "{\n \"instance_url\": \"https://x.org\"\n}");
    EXPECT_EQ(store->get({dir, "account1", "access_token"}), "tok-plain");

    // Entries are keyed by folder name, so renaming the folder alone would leave the secrets
    // behind under account1.
    move_secrets("account1", "account2");
    EXPECT_EQ(store->get({dir, "account1", "access_token"}), std::nullopt);
    std::filesystem::rename(home.folder() + "/account1", home.folder() + "/account2");
    auto moved = Config::open("Vantry/account2", false, false);
    EXPECT_EQ(moved->get_string("access_token"), "tok-plain");
    EXPECT_EQ(moved->get_string("client_secret"), "cs-1");

    delete_secrets("account2");
    EXPECT_EQ(store->get({dir, "account2", "access_token"}), std::nullopt);
    EXPECT_EQ(store->get({dir, "account2", "client_secret"}), std::nullopt);
}
