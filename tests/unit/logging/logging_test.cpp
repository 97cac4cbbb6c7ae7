/*
 * Checks the logging set-up from outside, by writing records and reading what reaches the log
 * files and standard error. Each test points setup_logging at its own temporary folder, and a
 * further call replaces the handlers of the one before. Records are flushed before the files are
 * examined, as they may still be buffered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "logging_config.h"
#include "support/test_env.h"

using namespace vantry;
namespace fs = std::filesystem;

namespace {

TEST(Logging, LineFormatLevelsAndStandardError) {
    test::TempDir dir;
    setup_logging(dir.str(), false);
    // Capturing starts after the set-up, so the exact comparison below covers these three records
    // only. The error arrives without its traceback, which goes to the file alone.
    testing::internal::CaptureStderr();
    get_logger("api").info("quiet line");
    get_logger("api").debug("hidden at INFO");
    get_logger("cache").error("API error in Ctx: broken", "Traceback:\n  frame one\n");
    std::string err = testing::internal::GetCapturedStderr();
    flush_logs();

    EXPECT_EQ(err, "ERROR: API error in Ctx: broken\n");
    std::string text = test::read_file(dir.path() / "vantry.log");
    const std::regex line(
        R"(^vantry\.api - INFO - logging_test:\d+ - quiet line - \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
    bool found = false;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) found |= std::regex_match(l, line);
    EXPECT_TRUE(found) << text;
    EXPECT_NE(text.find("vantry - INFO - "),
              std::string::npos);  // "Logging initialized (debug=False)"
    EXPECT_NE(text.find("Logging initialized (debug=False)"), std::string::npos);
    EXPECT_EQ(text.find("hidden at INFO"), std::string::npos);
    EXPECT_NE(text.find("broken - "), std::string::npos);
    EXPECT_NE(text.find("\n  frame one\n"), std::string::npos);

    // The debug mode outlasts this test's objects, so it is switched off again at the end.
    set_debug_mode(true);
    get_logger().debug("now shown");
    flush_logs();
    text = test::read_file(dir.path() / "vantry.log");
    EXPECT_NE(text.find("Debug logging enabled"), std::string::npos);
    EXPECT_NE(text.find("now shown"), std::string::npos);
    set_debug_mode(false);
}

TEST(Logging, RotatesAtFiveMebibytesKeepingThreeOldFiles) {
    test::TempDir dir;
    setup_logging(dir.str(), false);
    const std::string chunk(64 * 1024, 'x');
    // Sixteen chunks of 64 KiB make 1 MiB, so 330 records come to about 20.6 MiB. That is more
    // than four files of 5 MiB can hold, so a fourth old file would appear if rotation kept one.
    for (int i = 0; i < 5 * 16 * 4 + 10; ++i) get_logger().info(chunk);  // over 20 MiB
    flush_logs();
    for (const char* name : {"vantry.log", "vantry.log.1", "vantry.log.2", "vantry.log.3"}) {
        ASSERT_TRUE(fs::exists(dir.path() / name)) << name;
        EXPECT_LT(fs::file_size(dir.path() / name), 5u * 1024 * 1024) << name;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "vantry.log.4"));
    setup_logging(dir.str(), false);  // a second call replaces the handlers
}

TEST(Logging, UnwritableFolderWarnsAndKeepsStandardError) {
    test::TempDir dir;
    // An ordinary file where a parent folder is needed makes creating the log folder fail,
    // whatever rights the test runs with.
    test::write_file(dir.path() / "blocked", "a file, not a folder");
    testing::internal::CaptureStderr();
    setup_logging((dir.path() / "blocked" / "logs").string(), false);
    get_logger().error("still reported");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: Could not create log file: "), std::string::npos);
    EXPECT_NE(err.find("ERROR: still reported"), std::string::npos);
    EXPECT_FALSE(has_log_file());
}

}  // namespace
