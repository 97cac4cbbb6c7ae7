/*
 * Checks the settings store against real files: the exact JSON text it writes, its map behaviour,
 * its paths, how it treats damaged files and how credentials stay out of the file. The tests open
 * a store by name, change it, then read the file and the in-memory credential store separately, so
 * a value that is right in memory but wrong on disk still fails. The credential store and the
 * cached portable-mode answer are shared by the whole process, so the fixture sets both before a
 * test opens its first store and resets them afterwards. The last tests cover the order of saving
 * and the save at process exit.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "os/secret_store.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace vantry;
using vantry::test::read_file;
using vantry::test::ScopedConfigHome;
using vantry::test::TempDir;
using vantry::test::write_file;

namespace {

// The members are built before SetUp() runs, so the config home is already in place when the
// portable-mode answer is cleared and may be worked out again.
class ConfigStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The answer is kept once it is given, so one left over from an earlier test would send
        // this test's paths elsewhere.
        reset_portable_mode_cache();
        set_secret_store(secrets);
    }
    void TearDown() override {
        // A new, empty store goes in, so entries of this test cannot show up in a later one.
        set_secret_store(std::make_shared<MemorySecretStore>());
        reset_portable_mode_cache();
    }

    std::string global_file() const { return home.folder() + "/config.json"; }
    std::string account_file(int n) const {
        return home.folder() + "/account" + std::to_string(n) + "/config.json";
    }
    // Builds the key an entry is filed under: config folder, folder of the store inside it, key
    // name. The global store has an empty middle part. The path is normalized because keys match
    // only when it is spelled as the store spells it.
    SecretKey entry(const std::string& folder, const std::string& key) const {
        return {fs::path(home.folder()).lexically_normal().string(), folder, key};
    }

    ScopedConfigHome home;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

// Runs `body` with the standard output captured and returns what it printed.
template <class F>
std::string stdout_of(F body) {
    ::testing::internal::CaptureStdout();
    // Keep stdout_of() calls out of the body: gtest allows only one capture of the standard output
    // at a time.
    body();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace

// --- file form ------------------------------------------------------------------

TEST_F(ConfigStore, FileFormIsByteExact) {
    // The second argument turns autosave on, so each set() below rewrites the file and no save()
    // is needed before comparing.
    auto c = Config::open("Vantry", true);
    c->set("volume", 1.0);
    c->set("count", 3);
    c->set("alias", "\xc3\xa9");          // U+00E9
    c->set("emoji", "\xf0\x9f\x98\x80");  // U+1F600, beyond the BMP
    c->set("quote", "a\"b\\c\n\t\x01");
    c->set("list", ojson::array({1, "x", false}));
    c->set("empty_map", ojson::object());
    c->set("empty_list", ojson::array());
    c->set("flag", true);
    c->set("none", nullptr);
    c->set("nested", ojson{{"a", ojson{{"b", 0.5}}}});
    c->set("neg", -2.25);
    // One space of indent per level, empty containers on one line, no newline at the end. Text
    // outside ASCII is escaped, and a character beyond the BMP becomes a surrogate pair: U+1F600
    // less 0x10000 is 0xF600, whose upper bits give d83d and lower ten bits de00. 1.0 keeps its
    // fraction, or it would come back as an integer.
    const std::string expected =
        "{\n"
        " \"volume\": 1.0,\n"
        " \"count\": 3,\n"
        " \"alias\": \"\\u00e9\",\n"
        " \"emoji\": \"\\ud83d\\ude00\",\n"
        " \"quote\": \"a\\\"b\\\\c\\n\\t\\u0001\",\n"
        " \"list\": [\n"
        "  1,\n"
        "  \"x\",\n"
        "  false\n"
        " ],\n"
        " \"empty_map\": {},\n"
        " \"empty_list\": [],\n"
        " \"flag\": true,\n"
        " \"none\": null,\n"
        " \"nested\": {\n"
        "  \"a\": {\n"
        "   \"b\": 0.5\n"
        "  }\n"
        " },\n"
        " \"neg\": -2.25\n"
        "}";
    EXPECT_EQ(read_file(global_file()), expected);

    // Read back, the kinds of number and the order stay as they were.
    c.reset();
    // Opened anew so that the values come from the file. Autosave and the save at exit, the third
    // argument, are both off, so this store only reads.
    auto again = Config::open("Vantry", false, false);
    EXPECT_TRUE(again->at("volume").is_number_float());
    EXPECT_TRUE(again->at("count").is_number_integer());
    EXPECT_EQ(again->get_string("emoji"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(again->keys().front(), "volume");
    EXPECT_EQ(again->keys().back(), "neg");
    EXPECT_EQ(config_dump(again->snapshot()), expected);
}

TEST_F(ConfigStore, InvalidUtf8InAValueDoesNotStopSaving) {
    auto c = Config::open("Vantry", true);
    // The byte ff can never occur in UTF-8. It is written as the replacement character U+FFFD, and
    // the save neither fails nor prints a message.
    std::string out = stdout_of([&] { c->set("name", "bad\xff"); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(read_file(global_file()), "{\n \"name\": \"bad\\ufffd\"\n}");
}

// --- map behaviour ------------------------------------------------------------------

TEST_F(ConfigStore, KeysKeepInsertionOrderAndReadsTakeDefaults) {
    auto c = Config::open("Vantry", true);
    c->set("a", 1);
    c->set("b", 2);
    c->set("c", 3);
    c->set("a", 10);  // keeps its place
    EXPECT_EQ(c->keys(), (std::vector<std::string>{"a", "b", "c"}));
    c->remove("b");
    EXPECT_EQ(read_file(global_file()), "{\n \"a\": 10,\n \"c\": 3\n}");
    EXPECT_EQ(c->size(), 2u);

    // remove() and at() throw for an absent key, while get() answers null or the given default.
    // Callers that cannot be sure of a key need get().
    EXPECT_THROW(c->remove("b"), std::out_of_range);
    EXPECT_THROW(c->at("b"), std::out_of_range);
    EXPECT_TRUE(c->get("b").is_null());
    EXPECT_FALSE(c->contains("B"));  // keys are case-sensitive

    // A default read changes nothing until it is assigned.
    const std::string before = read_file(global_file());
    EXPECT_EQ(c->get("volume", 0.75), ojson(0.75));
    EXPECT_EQ(read_file(global_file()), before);
    c->set("volume", c->get("volume", 0.75));
    EXPECT_EQ(read_file(global_file()), "{\n \"a\": 10,\n \"c\": 3,\n \"volume\": 0.75\n}");

    // Typed reads fall back on the default for a value of another kind.
    c->set("s", "text");
    EXPECT_EQ(c->get_int("s", 7), 7);
    EXPECT_EQ(c->get_bool("s", true), true);
    // An integer does widen to a double, so 10 reads as 10.0, but it is not turned into text:
    // get_string() on the same key returns its default.
    EXPECT_EQ(c->get_double("a", 0.0), 10.0);
    EXPECT_EQ(c->get_string("a", "x"), "x");
    EXPECT_EQ(c->get_string("s"), "text");
}

TEST_F(ConfigStore, WithoutAutosaveOnlySaveWrites) {
    auto c = Config::open("Vantry", false);
    c->set("a", 1);
    EXPECT_FALSE(fs::exists(global_file()));
    c->save();
    EXPECT_EQ(read_file(global_file()), "{\n \"a\": 1\n}");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.folder()), fs::directory_iterator()), 1);
}

// Guards against skipping a save just because the text equals the last one written. The value is 1
// each time, so only a look at the disk, or an unconditional write, can bring the file back.
TEST_F(ConfigStore, EveryAssignmentLeavesTheFileAsTheStoreHasIt) {
    auto c = Config::open("Vantry", true);
    c->set("a", 1);
    const std::string ours = read_file(global_file());
    // Changed or deleted behind the store's back, the file is written again
    // even though the store's own text is the same.
    write_file(global_file(), "{\"hand\": \"edited\"}");
    c->set("a", 1);
    EXPECT_EQ(read_file(global_file()), ours);
    fs::remove(global_file());
    c->set("a", 1);
    EXPECT_EQ(read_file(global_file()), ours);
}

TEST_F(ConfigStore, AssignedMapIsAChildStoreThatSavesItsRoot) {
    auto c = Config::open("Vantry/account0", true);
    c->set("aliases", ojson::object());
    // The child is a view into the parent's map, not a copy: what it sets shows up in the parent's
    // get(), and its autosave writes the root's whole file.
    auto aliases = c->child("aliases");
    EXPECT_EQ(aliases->name(), "Vantry/account0");
    EXPECT_TRUE(aliases->autosave());
    aliases->set("@a@x.org", "Alice");
    EXPECT_EQ(read_file(account_file(0)), "{\n \"aliases\": {\n  \"@a@x.org\": \"Alice\"\n }\n}");
    EXPECT_EQ(c->get("aliases"), (ojson{{"@a@x.org", "Alice"}}));

    // A map below a child store belongs to it as well.
    aliases->set("deep", ojson{{"k", 1}});
    // Two levels down, the change still has to travel through aliases to the root before it
    // reaches the file.
    aliases->child("deep")->set("k", 2);
    EXPECT_NE(read_file(account_file(0)).find("\"k\": 2"), std::string::npos);

    // An absent key and a key that holds no map fail alike, with out_of_range.
    EXPECT_THROW(c->child("missing"), std::out_of_range);
    c->set("n", 1);
    EXPECT_THROW(c->child("n"), std::out_of_range);

    // Once the key holds something else, the old child can no longer write.
    c->set("aliases", 5);
    // Writing through the stale child must fail, or it would bring back a map that the 5 has
    // replaced. Reading stays harmless and gives the default.
    EXPECT_THROW(aliases->set("x", 1), std::out_of_range);
    EXPECT_TRUE(aliases->get("x", 0) == 0);
}

TEST_F(ConfigStore, MapFromTheFileReachesTheFileAtTheNextSave) {
    write_file(global_file(), "{\"filters\": {\"a\": 1}, \"list\": [1]}");
    auto c = Config::open("Vantry", true);
    const std::string before = read_file(global_file());
    auto filters = c->child("filters");
    // A map that was loaded, not assigned, changes in memory only: the parent sees b at once, but
    // the child triggers no save although the root has autosave on.
    filters->set("b", 2);
    EXPECT_EQ(read_file(global_file()), before);
    EXPECT_EQ(c->get("filters"), (ojson{{"a", 1}, {"b", 2}}));

    c->set("other", true);  // any autosave carries the change along
    EXPECT_EQ(read_file(global_file()),
              "{\n \"filters\": {\n  \"a\": 1,\n  \"b\": 2\n },\n \"list\": [\n  1\n ],\n"
              " \"other\": true\n}");

    // Assigned again, the map becomes a child store that saves at once.
    c->set("filters", c->get("filters"));
    // The set() before this assigned the map its own value, which is enough to switch it to saving
    // at once.
    c->child("filters")->set("c", 3);
    EXPECT_NE(read_file(global_file()).find("\"c\": 3"), std::string::npos);
}

TEST_F(ConfigStore, ConcurrentChangesThroughRootAndChild) {
    auto c = Config::open("Vantry", true);
    c->set("stats", ojson::object());
    auto stats = c->child("stats");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Threads 1 and 3 write through the child, 0 and 2 through the root. A key such as
            // "2-17" is unique to its thread and step, so no write replaces another. The get() in
            // each round reads the map while other threads change it.
            for (int i = 0; i < 50; ++i) {
                std::string key = std::to_string(t) + "-" + std::to_string(i);
                if (t % 2)
                    stats->set(key, i);
                else
                    c->set(key, i);
                (void)c->get("stats");
            }
        });
    for (auto& th : threads) th.join();
    // The root holds 2 x 50 keys of its own plus "stats", so 101; the child holds the other 2 x
    // 50.
    EXPECT_EQ(c->size(), 101u);
    EXPECT_EQ(stats->size(), 100u);
    flush_config_writes();
    auto back = Config::open("Vantry", false, false);
    EXPECT_EQ(back->snapshot(), c->snapshot());
}

// --- paths ----------------------------------------------------------------------------

TEST_F(ConfigStore, StoreNamesFixTheirFiles) {
    struct Case {
        std::string name, file;
    };
    const std::string h = home.home();
    // Without portable mode the name is simply a path below the config home, so a bare "account2"
    // lies beside the Vantry folder, not in it.
    for (const Case& k : {Case{"Vantry", h + "/Vantry/config.json"},
                          Case{"Vantry/account2", h + "/Vantry/account2/config.json"},
                          Case{"account2", h + "/account2/config.json"}}) {
        auto c = Config::open(k.name, false, false);
        EXPECT_EQ(c->file_path(), k.file) << k.name;
        EXPECT_EQ(c->user_config_home(), h);
    }
    EXPECT_FALSE(is_portable_mode());
    EXPECT_EQ(get_portable_path(), std::nullopt);
    EXPECT_EQ(get_config_home(), h);
    EXPECT_EQ(get_config_folder(), h + "/Vantry");
}

TEST_F(ConfigStore, PortableModeUsesUserdataAndIsDecidedOnce) {
    TempDir work;
    const fs::path old_cwd = fs::current_path();
    // Portable mode depends on a userdata folder in the working directory. That directory belongs
    // to the whole process, so it is put back before the test ends and the temporary folder goes
    // away.
    fs::current_path(work.path());
    const std::string userdata = (work.path() / "userdata").string();

    // Decided at the first call: a folder made later changes nothing.
    EXPECT_FALSE(is_portable_mode());
    fs::create_directory(userdata);
    EXPECT_FALSE(is_portable_mode());
    EXPECT_EQ(Config::open("Vantry", false, false)->file_path(), home.folder() + "/config.json");

    // Only this reset lets the new folder count; two lines up the cached "no" still held although
    // userdata existed.
    reset_portable_mode_cache();
    EXPECT_TRUE(is_portable_mode());
    EXPECT_EQ(get_portable_path(), userdata);
    EXPECT_EQ(get_config_home(), userdata);
    EXPECT_EQ(get_config_folder(), userdata);
    EXPECT_EQ(Config::open("Vantry", false, false)->file_path(), userdata + "/config.json");
    // In portable mode the "Vantry" part drops out, so "Vantry/account1" and "account1" name the
    // same file.
    EXPECT_EQ(Config::open("Vantry/account1", false, false)->file_path(),
              userdata + "/account1/config.json");
    EXPECT_EQ(Config::open("account1", false, false)->file_path(),
              userdata + "/account1/config.json");

    // Leaving the folder later does not end portable mode either.
    fs::current_path(old_cwd);
    // The folder was remembered as a full path, so it does not depend on the present working
    // directory.
    EXPECT_EQ(get_config_folder(), userdata);

    // The account's secret is filed under the portable folder.
    fs::current_path(work.path());
    {
        auto acct = Config::open("account1", true);
        acct->set("access_token", "tok");
    }
    fs::current_path(old_cwd);
    EXPECT_EQ(secrets->get({userdata, "account1", "access_token"}), "tok");
    // The token is the only key set, and as a secret it is held back, which leaves an empty
    // object.
    EXPECT_EQ(read_file(userdata + "/account1/config.json"), "{}");
}

// --- damaged files ----------------------------------------------------------------

TEST_F(ConfigStore, DamagedFilesAreMovedAsideAndNeverEchoed) {
    struct Case {
        const char* what;
        std::string text;
    };
    // The texts with content carry the marker SECRET, which lets the loop prove that no part of a
    // damaged file gets into the message.
    const Case cases[] = {
        {"top level is a list", "[\"SECRET-a\", 2]"},
        {"not JSON", "{\"access_token\": \"SECRET-b\" oops}"},
        {"truncated", "{\"access_token\": \"SECRET-c\", \"x\": [1, "},
        {"not UTF-8", "{\"access_token\": \"SECRET-d\xff\xfe\"}"},
        {"empty", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each round starts with an empty folder, since the one before left numbered copies that
        // would shift the names expected here.
        fs::remove_all(home.folder());
        write_file(global_file(), k.text);
        write_file(global_file() + ".damaged", "an older damaged file");
        std::shared_ptr<Config> c;
        std::string out = stdout_of([&] { c = Config::open("Vantry", true); });
        // rfind() with position 0 can match only at the start, so this tests the prefix. The
        // single newline checked below means exactly one line was printed.
        EXPECT_EQ(out.rfind("Error loading config: ", 0), 0u) << out;
        EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(c->size(), 0u);
        EXPECT_FALSE(fs::exists(global_file()));
        // The older damaged copy stays; this one goes beside it.
        EXPECT_EQ(read_file(global_file() + ".damaged"), "an older damaged file");
        // A copy takes the first free name: .damaged is in use, so this one becomes .damaged.1 and
        // the next .damaged.2. It must equal the original byte for byte, as it is the user's only
        // remaining data.
        EXPECT_EQ(read_file(global_file() + ".damaged.1"), k.text);
        c->set("a", 1);  // the program goes on with a fresh file
        EXPECT_EQ(read_file(global_file()), "{\n \"a\": 1\n}");
        EXPECT_EQ(read_file(global_file() + ".damaged.1"), k.text);
        // A third damaged file is kept as well.
        write_file(global_file(), "{again broken");
        stdout_of([&] { Config::open("Vantry", true, false); });
        EXPECT_EQ(read_file(global_file() + ".damaged.1"), k.text);
        EXPECT_EQ(read_file(global_file() + ".damaged.2"), "{again broken");
    }
}

TEST_F(ConfigStore, DamageMessagesNameKindAndPosition) {
    struct Case {
        std::string text, message;
    };
    // Positions count bytes from 1. In the second text the closing brace stands at byte 10, where
    // the e of true was due. The third text has 7 bytes, so its end is reported as byte 8. In the
    // last, the stray c3 itself is byte 8.
    for (const Case& k :
         {Case{"[1]", "Error loading config: the top level is a list\n"},
          Case{"{\"a\": tru}", "Error loading config: invalid JSON at byte 10\n"},
          Case{"{\"a\": 1", "Error loading config: unexpected end of file at byte 8\n"},
          Case{"{\"a\": \"\xc3\"}", "Error loading config: invalid UTF-8 at byte 8\n"}}) {
        write_file(global_file(), k.text);
        EXPECT_EQ(stdout_of([] { Config::open("Vantry", false, false); }), k.message);
    }
}

TEST_F(ConfigStore, ADeeplyNestedFileIsDamagedNotACrash) {
    // A hand-made or damaged file that nests a value 100,000 levels deep: reading,
    // merging and writing values recurse, so such a file is refused before any of it.
    const std::string deep =
        "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"b\": 1}";
    write_file(global_file(), deep);
    std::shared_ptr<Config> c;
    const std::string out = stdout_of([&] { c = Config::open("Vantry", true); });
    EXPECT_EQ(out, "Error loading config: values nested too deeply\n");
    // The harmless "b": 1 after the deep value is not rescued: a damaged file is refused as a
    // whole.
    EXPECT_EQ(c->size(), 0u);
    EXPECT_EQ(read_file(global_file() + ".damaged"), deep);
    c->set("b", 2);
    EXPECT_EQ(read_file(global_file()), "{\n \"b\": 2\n}");
}

TEST_F(ConfigStore, ReadOnlyStoreLeavesADamagedFileAlone) {
    write_file(global_file(), "[1, 2]");
    std::shared_ptr<Config> c;
    // With both flags off, damage is reported but the file is not moved. Autosave alone is enough
    // for a move, as the third damaged file above shows.
    stdout_of([&] { c = Config::open("Vantry", false, false); });
    EXPECT_FALSE(fs::exists(global_file() + ".damaged"));
    c->set("a", 1);
    c->save();  // even an explicit save leaves the user's file as it is
    EXPECT_EQ(read_file(global_file()), "[1, 2]");
}

TEST_F(ConfigStore, UnreadableFileIsDamaged) {
    // A folder makes reading fail whoever runs the test, root included, and it can be renamed
    // aside like a file.
    fs::create_directories(global_file());  // a folder where the file should be
    std::string out = stdout_of([] { Config::open("Vantry", true); });
    EXPECT_EQ(out, "Error loading config: cannot read the file (it is a folder)\n");
    EXPECT_TRUE(fs::is_directory(global_file() + ".damaged"));
}

TEST_F(ConfigStore, WhenTheDamagedFileCannotMoveTheStoreNeverWrites) {
    // A path just short of PATH_MAX: the file opens, but no longer name for its copy
    // does (a read-only folder would not stop root, which the tests may run as).
    std::string home_dir = home.home();
    // The suffix is 19 characters, so the home must be 4071 long to make the file's path 4090.
    // Adding ".damaged" gives 4098, past Linux's PATH_MAX of 4096.
    const std::size_t want = 4090 - std::string("/Vantry/config.json").size();
    while (home_dir.size() + 201 < want) home_dir += "/" + std::string(200, 'd');
    // Folder names stay within 200 characters because a single name has its own limit of 255. A
    // home of 30 characters gets 20 folders of 201 with the slash, reaching 4050, and this line
    // adds a slash and 20 more to reach 4071.
    home_dir += "/" + std::string(want - home_dir.size() - 1, 'd');
    setenv("XDG_CONFIG_HOME", home_dir.c_str(), 1);
    const std::string file = home_dir + "/Vantry/config.json";
    write_file(file, "{broken");
    std::shared_ptr<Config> c;
    std::string out = stdout_of([&] { c = Config::open("Vantry", true); });
    EXPECT_NE(out.find("cannot move the damaged file aside"), std::string::npos) << out;
    EXPECT_EQ(out.find("broken"), std::string::npos);
    // Autosave, an explicit save and the save at exit are each tried. None may write, because the
    // damaged file is the only copy of the user's data; the value still lives in memory.
    c->set("a", 1);
    c->save();
    save_all_configs();
    EXPECT_EQ(read_file(file), "{broken");
    EXPECT_EQ(c->get("a"), ojson(1));
}

// --- secrets ----------------------------------------------------------------------

TEST_F(ConfigStore, PlainTokenMovesToTheCredentialStore) {
    write_file(account_file(0),
               "{\"instance_url\": \"https://x.org\", \"access_token\": \"tok-123\", \"n\": 1}");
    auto c = Config::open("Vantry/account0", true);
    // The token is readable right after opening; the save that follows moves it out of the file
    // and leaves the other keys in their order.
    EXPECT_EQ(c->get_string("access_token"), "tok-123");
    c->save();
    EXPECT_EQ(read_file(account_file(0)), "{\n \"instance_url\": \"https://x.org\",\n \"n\": 1\n}");
    EXPECT_EQ(secrets->get(entry("account0", "access_token")), "tok-123");
    c.reset();

    auto again = Config::open("Vantry/account0", false, false);
    // The file no longer holds the token, so opening must have merged it in from the credential
    // store.
    EXPECT_EQ(again->get_string("access_token"), "tok-123");
}

TEST_F(ConfigStore, SecretsNeverReachTheFile) {
    auto g = Config::open("Vantry", true);
    g->set("openai_api_key", "sk-one");
    g->set("gemini_api_key", "");
    g->set("theme", "dark");
    EXPECT_EQ(read_file(global_file()), "{\n \"theme\": \"dark\"\n}");
    EXPECT_EQ(secrets->get(entry("", "openai_api_key")), "sk-one");
    // An empty secret makes no entry and does not reach the file either, yet keys() below still
    // lists it: in memory, secrets are ordinary keys in their usual order.
    EXPECT_EQ(secrets->get(entry("", "gemini_api_key")), std::nullopt);  // nothing to keep
    EXPECT_EQ(g->get_string("openai_api_key"), "sk-one");
    EXPECT_EQ(g->keys(), (std::vector<std::string>{"openai_api_key", "gemini_api_key", "theme"}));
}

TEST_F(ConfigStore, EntriesAreWrittenOnlyWhenChanged) {
    auto c = Config::open("Vantry/account1", true);
    c->set("access_token", "a");
    const std::size_t after_first = secrets->writes();
    EXPECT_EQ(after_first, 1u);
    // Each of these saves the file, but the token is unchanged, so its entry is left alone.
    // Setting the same "a" again does not count as a change either.
    for (int i = 0; i < 5; ++i) c->set("k" + std::to_string(i), i);
    c->set("access_token", "a");
    EXPECT_EQ(secrets->writes(), after_first);
    c->set("access_token", "b");
    EXPECT_EQ(secrets->writes(), after_first + 1);
    c.reset();

    auto again = Config::open("Vantry/account1", true);
    // A token read from the credential store counts as already stored, so neither this save nor
    // the next one writes it back.
    again->save();
    again->set("x", 1);
    EXPECT_EQ(secrets->writes(), after_first + 1);
    EXPECT_EQ(again->get_string("access_token"), "b");

    again->remove("access_token");
    EXPECT_EQ(secrets->get(entry("account1", "access_token")), std::nullopt);
    EXPECT_FALSE(again->contains("access_token"));
}

TEST_F(ConfigStore, AnEmptyFileValueDoesNotHideTheStoredOne) {
    secrets->set(entry("", "openai_api_key"), "sk-kept");
    write_file(global_file(), "{\"openai_api_key\": \"\", \"a\": 1}");
    auto g = Config::open("Vantry", true);
    // An empty string in the file counts as no value. Taken literally, it would replace sk-kept in
    // memory, and a later save could wipe the entry.
    EXPECT_EQ(g->get_string("openai_api_key"), "sk-kept");
    g->save();
    EXPECT_EQ(read_file(global_file()), "{\n \"a\": 1\n}");
    EXPECT_EQ(secrets->get(entry("", "openai_api_key")), "sk-kept");
}

TEST_F(ConfigStore, UnavailableStoreKeepsSecretsInMemory) {
    // Stored before the credential store is switched off, so this entry exists but cannot be read
    // on opening.
    secrets->set(entry("account0", "client_secret"), "cs-stored");
    secrets->set_available(false);
    write_file(account_file(0), "{\"access_token\": \"tok-file\"}");
    auto c = Config::open("Vantry/account0", true);
    EXPECT_EQ(c->get_string("access_token"), "tok-file");
    EXPECT_FALSE(c->contains("client_secret"));  // could not be read

    // Three autosaves meet the unavailable store, yet only one line may be printed.
    std::string out = stdout_of([&] {
        c->set("bluesky_password", "pw-new");
        c->set("a", 1);
        c->set("b", 2);
    });
    // Reported once, and the message names no secret.
    EXPECT_EQ(out, "Error saving config: the credential store is unavailable\n");
    // The token the file held stays there until the store takes it; the new one does not go in.
    EXPECT_EQ(read_file(account_file(0)),
              "{\n \"access_token\": \"tok-file\",\n \"a\": 1,\n \"b\": 2\n}");
    EXPECT_EQ(c->get_string("bluesky_password"), "pw-new");

    // A default applied to a key that could not be read does not wipe its entry later.
    c->set("client_secret", c->get("client_secret", ""));

    secrets->set_available(true);
    // Any save after the store returns settles what was left: the file's token moves over and the
    // new password is stored. The empty client_secret set above is not written, so cs-stored
    // survives.
    c->set("c", 3);
    EXPECT_EQ(read_file(account_file(0)), "{\n \"a\": 1,\n \"b\": 2,\n \"c\": 3\n}");
    EXPECT_EQ(secrets->get(entry("account0", "access_token")), "tok-file");
    EXPECT_EQ(secrets->get(entry("account0", "bluesky_password")), "pw-new");
    EXPECT_EQ(secrets->get(entry("account0", "client_secret")), "cs-stored");
}

TEST_F(ConfigStore, RemovedSecretLosesItsEntryEvenWhenNeverRead) {
    secrets->set(entry("account0", "access_token"), "old");
    // The entry "old" is now out of reach, so the store opened below knows only the file's own
    // token.
    secrets->set_available(false);
    write_file(account_file(0), "{\"access_token\": \"file\"}");
    auto c = Config::open("Vantry/account0", true);
    stdout_of([&] { c->remove("access_token"); });
    EXPECT_EQ(read_file(account_file(0)), "{}");  // out of the file at once
    secrets->set_available(true);
    // The removal was remembered while the entry could not be deleted. Without that, "old" would
    // come back as the token at the next opening.
    c->save();
    EXPECT_EQ(secrets->get(entry("account0", "access_token")), std::nullopt);
}

TEST_F(ConfigStore, DeleteAndMoveSecretsOfAFolder) {
    secrets->set(entry("account1", "access_token"), "t1");
    secrets->set(entry("account1", "client_secret"), "c1");
    secrets->set(entry("account2", "access_token"), "t2");
    secrets->set(entry("account2", "bluesky_password"), "p2");
    secrets->set(entry("", "openai_api_key"), "sk");

    delete_secrets("account1");
    EXPECT_EQ(secrets->get(entry("account1", "access_token")), std::nullopt);
    EXPECT_EQ(secrets->get(entry("account1", "client_secret")), std::nullopt);

    // account2 has no client_secret, so a move that only copied entries would leave this one
    // beside another account's token. The target's own entries have to go first.
    secrets->set(entry("account1", "client_secret"), "stale");
    move_secrets("account2", "account1");
    EXPECT_EQ(secrets->get(entry("account1", "access_token")), "t2");
    EXPECT_EQ(secrets->get(entry("account1", "bluesky_password")), "p2");
    EXPECT_EQ(secrets->get(entry("account1", "client_secret")), std::nullopt);
    EXPECT_EQ(secrets->get(entry("account2", "access_token")), std::nullopt);
    EXPECT_EQ(secrets->get(entry("", "openai_api_key")), "sk");
    // Two entries moved to account1 and the global key make 3; account2 keeps none.
    EXPECT_EQ(secrets->size(), 3u);

    // The account store of the moved folder finds its credentials.
    EXPECT_EQ(Config::open("Vantry/account1", false, false)->get_string("access_token"), "t2");

    // An unreachable store is reported as one line and stops nobody.
    secrets->set_available(false);
    std::string out = stdout_of([] {
        delete_secrets("account1");
        move_secrets("account2", "account1");
    });
    // One line from each of the two calls, and neither throws.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// --- save at exit ---------------------------------------------------------------

namespace {

// Records the order in which entries are written.
class OrderStore : public MemorySecretStore {
  public:
    // Notes the folder, then stores the value as usual, so the order of the entries tells in which
    // order the stores were saved.
    void set(const SecretKey& key, const std::string& value) override {
        order.push_back(key.store_folder);
        MemorySecretStore::set(key, value);
    }
    std::vector<std::string> order;
};

}  // namespace

TEST_F(ConfigStore, SaveAllConfigsSavesTheLastConstructedFirst) {
    auto store = std::make_shared<OrderStore>();
    set_secret_store(store);
    // Autosave is off, so nothing is written before save_all_configs() and the recorded order is
    // its order alone. The third store opts out of the save at exit and must be passed over
    // although it has changes.
    auto first = Config::open("Vantry/account0", false);
    auto second = Config::open("Vantry/account1", false);
    auto probe = Config::open("Vantry/account2", false, false);
    first->set("access_token", "a");
    second->set("access_token", "b");
    probe->set("access_token", "c");
    save_all_configs();
    EXPECT_EQ(store->order, (std::vector<std::string>{"account1", "account0"}));
    EXPECT_TRUE(fs::exists(account_file(0)));
    EXPECT_TRUE(fs::exists(account_file(1)));
    EXPECT_FALSE(fs::exists(account_file(2)));
}

TEST_F(ConfigStore, StoresAreSavedAtProcessExit) {
    // In the "fast" style the child process is forked and runs the block directly, so it shares
    // this test's config home and the parent can read what it wrote.
    GTEST_FLAG_SET(death_test_style, "fast");
    // std::exit() does not destroy local variables, so c's destructor never runs. The file can
    // only come from the work done at process exit.
    EXPECT_EXIT(
        {
            auto c = Config::open("Vantry", false);
            c->set("saved", true);
            auto probe = Config::open("other", false, false);
            probe->set("saved", true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(global_file()), "{\n \"saved\": true\n}");
    EXPECT_FALSE(fs::exists(home.home() + "/other"));
}
