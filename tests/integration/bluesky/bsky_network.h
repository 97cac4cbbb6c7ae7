// The local AT Protocol network for the Bluesky tests: started once per test
// program from tests/peers/bsky (or reused when BSKY_PDS_URL names a running
// PDS), seeded once, shared by every test, and stopped when the program ends.
// Each test acts as its own seeded user, so no test depends on another one's writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platforms/bluesky/account.h"
#include "platforms/bluesky/client.h"

namespace vantry::test {

class BskyNetwork {
  public:
    static BskyNetwork& instance();

    // Starts and seeds the network on first use. Null with `why` set when that
    // failed (then every later call fails the same way at once).
    const nlohmann::json* seed(std::string& why);
    const std::string& pds_url() const { return pds_url_; }
    void stop();

  private:
    bool start(std::string& why);
    bool run_seed(std::string& why);

    bool tried_ = false;
    std::string error_;
    nlohmann::json seed_;
    std::string pds_url_;
    std::string run_dir_;
    int pid_ = -1;
};

// The base of the Bluesky network tests: skips under VANTRY_SKIP_BSKY=1, fails
// when the network cannot be had.
class BlueskyNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // A signed-in client of one seeded user ("alice", "bob", "carol", "dave").
    std::shared_ptr<AtProtoClient> sign_in(const std::string& who);
    // The backend of one seeded user, with its own preferences.
    std::unique_ptr<BlueskyAccount> account(const std::string& who,
                                            bool mentions_in_notifications = false);
    // Errors reported through handle_error since the test began.
    std::vector<std::string> new_errors() const;

    nlohmann::json seed;
    std::string pds;

  private:
    size_t errors_before_ = 0;
    std::vector<std::shared_ptr<void>> keep_;
};

// Polls `check` until it is true or `bound` has passed (the AppView indexes what
// the PDS wrote a moment later; on a machine busy with other builds it can lag far
// behind, and a passing check costs no more for a long bound).
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds bound = std::chrono::minutes(3));

}  // namespace vantry::test
