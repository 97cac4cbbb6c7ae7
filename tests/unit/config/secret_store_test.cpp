/*
 * Checks that a secret store keeps "no entry" (nullopt) apart from "cannot be reached"
 * (SecretStoreUnavailable). The in-memory store is switched off and on within one process, while
 * the libsecret one runs in a child process that reports through its exit code.
 */
#include "os/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantry;

TEST(SecretStoreMemory, KeepsEntriesApartAndCanBeUnavailable) {
    MemorySecretStore store;
    // The keys differ only in their second part, so a hit for b would mean that part is ignored.
    const SecretKey a{"/c", "", "openai_api_key"}, b{"/c", "account0", "openai_api_key"};
    store.set(a, "one");
    EXPECT_EQ(store.get(a), "one");
    EXPECT_EQ(store.get(b), std::nullopt);
    store.set_available(false);
    EXPECT_THROW(store.get(a), SecretStoreUnavailable);
    EXPECT_THROW(store.set(b, "x"), SecretStoreUnavailable);
    EXPECT_THROW(store.remove(a), SecretStoreUnavailable);
    store.set_available(true);
    store.remove(b);  // absent: not an error
    // The refused remove and the remove of an absent key leave one entry.
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.writes(), 2u);
}

// Without a reachable session bus the back end says "unavailable", never "no entry".
TEST(SecretStoreNoBus, LibsecretIsUnavailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no bus connection yet
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantry-no-bus", 1);
            auto store = make_libsecret_store();
            int code = 4;
            try {
                store->get({"/nowhere", "", "access_token"});
            } catch (const SecretStoreUnavailable&) {
                code = 3;
            }
            try {
                store->set({"/nowhere", "", "access_token"}, "x");
            } catch (const SecretStoreUnavailable&) {
                code = code == 3 ? 3 : 5;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(3), "");
}
