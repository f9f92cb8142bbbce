// The provider registry and the user's source switches.
#include <gtest/gtest.h>

#include <set>

#include <filesystem>
#include <string>
#include <vector>

#include "ats/registry.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Names eight of the eleven registered providers: personio, smartrecruiters and workday are left
// out. Tests on this default therefore also check that a provider it does not mention counts as
// on.
const std::string ALL_TRUE =
    "{\n  \"ashby\": true,\n  \"bamboohr\": true,\n  \"greenhouse\": true,\n  \"lever\": true,\n"
    "  \"polymer\": true,\n  \"rippling\": true,\n  \"teamtailor\": true,\n  \"workable\": true\n}\n";

// A sandbox whose shipped folder holds only the given sources default (or
// none), so each case controls the default it reads.
class SourcesTest : public ::testing::Test {
 protected:
  // With no value, the config file is not created at all. The log mark is taken last, after the
  // reset, so that it is measured on the log file now in use.
  void use_default(const std::optional<std::string>& text) {
    app_ = std::make_unique<test::TempDir>("bw-app-");
    if (text) write_file(app_->path() / "config" / "sources.default.json", *text);
    test::reset_sandbox_roots(app_->path());
    log_start_ = log_size();
  }
  // Also called directly by a test that needs a fresh sandbox for each of its cases.
  void SetUp() override { use_default(ALL_TRUE); }

  static std::uintmax_t log_size() {
    const fs::path file = get_logger(LogChannel::APP).file();
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // A log that does not exist yet counts as empty. On error file_size returns the largest
    // possible value, and using that as a start offset would make substr throw.
    return ec ? 0 : size;
  }
  // What this test logged to the app channel.
  std::string new_log() const {
    const fs::path file = get_logger(LogChannel::APP).file();
    if (!fs::exists(file)) return {};
    // Relies on the log only growing since the mark was taken; a shorter file would make substr
    // throw.
    return read_file(file).substr(log_start_);
  }
  // Returns bare names in no particular order, so callers join them to the folder themselves and
  // do not rely on which comes first.
  static std::vector<std::string> broken_copies() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(paths().SOURCES_FILE.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("sources.broken.")) names.push_back(name);
    }
    return names;
  }

  std::unique_ptr<test::TempDir> app_;
  // Byte offset into the app log from which new_log reads.
  std::uintmax_t log_start_ = 0;
};

TEST(SourceRegistry, EntriesInFixedOrderWithHosts) {
  // Not quite alphabetical: teamtailor follows workable, and personio and smartrecruiters come
  // near the end. host_counts runs parallel to this list, so a new provider needs an entry in
  // both, at the same position.
  const std::vector<std::string> keys{"ashby",    "bamboohr",   "greenhouse", "lever",           "polymer", "rippling",
                                      "workable", "teamtailor", "personio",   "smartrecruiters", "workday"};
  const std::vector<std::size_t> host_counts{1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1};
  const auto sources = get_sources();
  // Stops the test on a length mismatch, because the loop indexes sources by the length of keys.
  ASSERT_EQ(sources.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& s = sources[i];
    EXPECT_EQ(s.key, keys[i]);
    std::string lowered(s.name);
    // The cast to unsigned char matters because tolower is undefined for negative values, which a
    // plain char can hold.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lowered, s.key) << "the replacement search relies on name == key";
    EXPECT_EQ(s.scanner_module, "ats." + keys[i] + ".scanner");
    EXPECT_EQ(s.client_module, "ats." + keys[i] + ".client");
    EXPECT_EQ(s.hosts.size(), host_counts[i]) << s.key;
  }
  EXPECT_EQ(find_source("lever")->name, "Lever");
  // Lookup is case-sensitive, and a miss gives a null pointer, so callers have to check before
  // using the result.
  EXPECT_EQ(find_source("Lever"), nullptr);
  EXPECT_FALSE(is_source_key(""));
}

TEST(SourceRegistry, NetworkCheckUrlsAreSortedDistinctHttpsRoots) {
  const std::vector<std::string> expected{"https://apply.workable.com",
                                          "https://ats.rippling.com",
                                          "https://bamboohr.com",
                                          "https://boards.greenhouse.io",
                                          "https://job-boards.greenhouse.io",
                                          "https://jobs.ashbyhq.com",
                                          "https://jobs.eu.lever.co",
                                          "https://jobs.lever.co",
                                          "https://jobs.personio.de",
                                          "https://jobs.polymer.co",
                                          "https://jobs.smartrecruiters.com",
                                          "https://myworkdayjobs.com",
                                          "https://teamtailor.com",
                                          "https://www.jobs.polymer.co"};
  // The list has 14 entries, which equals the sum of the host counts in the test above: eight
  // providers with one host and three with two. The order is that of plain string comparison, not
  // of the registry.
  EXPECT_EQ(network_check_urls(), expected);
}

TEST(SourceRegistry, TruthOfSettingValues) {
  // Zero, null and empty strings, arrays and objects are false; other values are true whatever
  // they contain. So the string "false" and the string "0" both switch a source on, while the
  // number 0.0 switches it off.
  const std::vector<std::pair<std::string, bool>> cases{
      {"true", true},  {"false", false}, {"1", true},     {"0", false},    {"-2", true},
      {"0.0", false},  {"0.5", true},    {"null", false}, {"\"\"", false}, {"\"false\"", true},
      {"\"0\"", true}, {"[]", false},    {"[0]", true},   {"{}", false},   {"{\"a\": 0}", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_truth(json::parse(text)), expected) << text;
}

TEST_F(SourcesTest, UserCopyOverridesDefaultAndUnknownKeysAreDropped) {
  write_file(paths().SOURCES_FILE, R"({"greenhouse": false, "extra": true})");
  const SourceConfig config = load_source_config();
  // The user copy names one known provider, yet the result has an entry for each registered one.
  // The size is asserted first because the next lines use fixed positions.
  ASSERT_EQ(config.size(), 11u);
  EXPECT_EQ(config[0].first, "ashby");
  EXPECT_EQ(config[7].first, "teamtailor");  // registry order, not key order
  EXPECT_EQ(config[10].first, "workday");
  // Includes the three providers that neither the user copy nor the default mentions: they come
  // out as on.
  for (const auto& [key, enabled] : config) EXPECT_EQ(enabled, key != "greenhouse") << key;

  save_source_config(config);
  // The file is written in key order although the config is in registry order: personio stands
  // before polymer, and teamtailor before workable. The providers filled in on load are now stored
  // explicitly.
  EXPECT_EQ(read_file(paths().SOURCES_FILE),
            "{\n  \"ashby\": true,\n  \"bamboohr\": true,\n  \"greenhouse\": false,\n  \"lever\": true,\n"
            "  \"personio\": true,\n  \"polymer\": true,\n  \"rippling\": true,\n  \"smartrecruiters\": true,\n"
            "  \"teamtailor\": true,\n  \"workable\": true,\n  \"workday\": true\n}\n");
}

TEST_F(SourcesTest, SaveKeepsRegistryKeysSortedAsTruthValues) {
  // Only the keys that are passed in get written, so three entries come out, not eleven. Values
  // are reduced to booleans: "no" is a non-empty string and becomes true, while 0 and null become
  // false.
  save_source_config(ordered_json::parse(R"({"workable": "no", "extra": 1, "teamtailor": 0, "ashby": null})"));
  EXPECT_EQ(read_file(paths().SOURCES_FILE),
            "{\n  \"ashby\": false,\n  \"teamtailor\": false,\n  \"workable\": true\n}\n");
}

TEST_F(SourcesTest, ValueTruthRulesApplyToTheUserCopy) {
  // The same truth rules hold on reading, so a hand-edited "false" in quotes leaves ashby on.
  write_file(paths().SOURCES_FILE, R"({"ashby": "false", "lever": 0, "polymer": null, "workable": [1]})");
  const SourceConfig config = load_source_config();
  EXPECT_TRUE(source_enabled(config, "ashby"));
  EXPECT_FALSE(source_enabled(config, "lever"));
  EXPECT_FALSE(source_enabled(config, "polymer"));
  EXPECT_TRUE(source_enabled(config, "workable"));
}

// The time in a copy's name goes down to seconds only, so two quick loads would pick the same
// name, and the second copy must not replace the first. If the clock ticks between the loads, the
// names differ anyway and the test still holds.
TEST_F(SourcesTest, TwoBrokenCopiesInOneSecondAreBothKept) {
  write_file(paths().SOURCES_FILE, "[1]");
  load_source_config();
  write_file(paths().SOURCES_FILE, "[2]");
  load_source_config();
  const auto copies = broken_copies();
  ASSERT_EQ(copies.size(), 2u);
  // A set, because the directory listing may return the two copies in either order.
  std::set<std::string> contents;
  for (const auto& name : copies) contents.insert(read_file(paths().SOURCES_FILE.parent_path() / name));
  EXPECT_EQ(contents, (std::set<std::string>{"[1]", "[2]"}));
}

TEST_F(SourcesTest, BrokenUserCopiesAreSetAsideAndDefaultsApply) {
  // Three ways to be broken: valid JSON with the wrong root, text cut off in the middle of a
  // value, and a byte that is not valid UTF-8. The second string is a part of the logged reason.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[true]", "source configuration must contain a JSON object"},
      {"{\"ashby\": fal", "parse error"},
      {std::string("{\"ashby\": \"\xff\"}"), "not valid UTF-8"},
  };
  for (const auto& [text, reason] : cases) {
    // Gives each case a new sandbox and a new log mark. Otherwise copies and messages of an
    // earlier case would be counted too.
    SetUp();
    write_file(paths().SOURCES_FILE, text);
    const SourceConfig config = load_source_config();
    for (const auto& [key, enabled] : config) EXPECT_TRUE(enabled) << key;
    // The broken file is moved away and no new one is written in its place; the defaults apply in
    // memory only.
    EXPECT_FALSE(fs::exists(paths().SOURCES_FILE));
    const auto copies = broken_copies();
    ASSERT_EQ(copies.size(), 1u) << text;
    // Compares the length with a sample name and not the digits, which depend on the clock. A
    // first copy therefore carries no extra suffix.
    EXPECT_TRUE(copies[0].size() == std::string("sources.broken.20250314_091502.json").size() &&
                copies[0].ends_with(".json"))
        << copies[0];
    EXPECT_EQ(read_file(paths().SOURCES_FILE.parent_path() / copies[0]), text);
    const std::string log = new_log();
    EXPECT_NE(log.find("Invalid source configuration " + paths().SOURCES_FILE.string() + ": "), std::string::npos);
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    EXPECT_NE(log.find("Preserved invalid source configuration as "), std::string::npos);
  }
}

TEST_F(SourcesTest, UnreadableUserCopyIsLeftInPlace) {
  // A folder where the file should be cannot be read, but it is not a broken
  // document either: it stays, and the defaults apply.
  fs::create_directories(paths().SOURCES_FILE);
  const SourceConfig config = load_source_config();
  for (const auto& [key, enabled] : config) EXPECT_TRUE(enabled) << key;
  EXPECT_TRUE(fs::is_directory(paths().SOURCES_FILE));
  EXPECT_TRUE(broken_copies().empty());
  EXPECT_NE(new_log().find("Could not read source configuration " + paths().SOURCES_FILE.string() + ": "),
            std::string::npos)
      << new_log();
  EXPECT_NE(new_log().find(". Falling back to shipped defaults."), std::string::npos);

  // Reconciling meets the same folder and must leave it alone as well. new_log still holds the
  // messages of the load above, so the check looks for wording that belongs to the skipped
  // reconciliation.
  reconcile_default_sources();
  EXPECT_TRUE(fs::is_directory(paths().SOURCES_FILE));
  EXPECT_NE(new_log().find(". Skipping source reconciliation."), std::string::npos) << new_log();
}

TEST_F(SourcesTest, DefaultWithoutAKeyLeavesThatProviderOn) {
  // The default speaks of ashby only, so the ten other providers have nothing to go by and count
  // as on.
  use_default(R"({"ashby": false})");
  const SourceConfig config = load_source_config();
  for (const auto& [key, enabled] : config) EXPECT_EQ(enabled, key != "ashby") << key;
}

TEST_F(SourcesTest, EnabledSourcesInRegistryOrder) {
  write_file(paths().SOURCES_FILE, R"({"ashby": false, "teamtailor": true, "workable": true, "lever": false})");
  std::vector<std::string> keys;
  for (const auto& s : get_enabled_sources()) keys.emplace_back(s.key);
  // Two of the eleven are switched off, which leaves nine. workable stands before teamtailor, as
  // in the registry, although the user copy lists them the other way round.
  EXPECT_EQ(keys, (std::vector<std::string>{"bamboohr", "greenhouse", "polymer", "rippling", "workable", "teamtailor",
                                            "personio", "smartrecruiters", "workday"}));

  ordered_json off = ordered_json::object();
  for (const auto& s : SOURCE_REGISTRY) off[std::string(s.key)] = false;
  save_source_config(off);
  // The list is worked out from the file again after the save, and having no source enabled is a
  // valid state, not an error.
  EXPECT_TRUE(get_enabled_sources().empty());
}

TEST_F(SourcesTest, MissingDefaultIsAnInstallationFault) {
  use_default(std::nullopt);
  // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
  // so without it the braced list would have no common element type to loop over.
  for (auto call :
       {+[] { load_source_config(); }, +[] { get_enabled_sources(); }, +[] { reconcile_default_sources(); }}) {
    try {
      call();
      ADD_FAILURE() << "expected a failure";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), "config/sources.default.json was not found.");
    }
  }
}

// The message is a piece of text expected in the log. A case without a result needs a user copy,
// because the check then dereferences user to compare the file with it.
struct ReconcileCase {
  const char* label;
  std::optional<std::string> user;    // nothing: no user copy
  std::optional<std::string> result;  // nothing: the user copy stays as it was
  const char* message;
};

TEST_F(SourcesTest, ReconcileOutcomes) {
  // Laid out as the writer would do it, so the restored file can be compared byte for byte.
  const std::string dflt = "{\n  \"ashby\": true,\n  \"lever\": false\n}\n";
  // Reconciling adds missing keys and leaves the rest. In the fourth case lever keeps the number
  // 1, extra stays although no provider has that name, and ashby is appended last with its default
  // value. In the fifth, ashby stays false although the default says true. Equal bytes and equal
  // content in another layout are logged differently, but neither leads to a rewrite.
  const std::vector<ReconcileCase> cases{
      {"missing copy is restored", std::nullopt, dflt, "Source configuration was missing; restored shipped defaults."},
      {"identical bytes", dflt, std::nullopt,
       "Source configuration already matches shipped default; skipping reconciliation."},
      {"white space only", "{\"lever\":false,\"ashby\":true}", std::nullopt,
       "Source configuration differs from shipped default, but no new sources need to be merged."},
      {"user values kept, missing keys appended", "{\"lever\": 1, \"extra\": \"x\"}",
       "{\n  \"lever\": 1,\n  \"extra\": \"x\",\n  \"ashby\": true\n}\n",
       "Source configuration reconciled: 1 new source(s) added."},
      {"switched-off provider stays off", "{\"ashby\": false}", "{\n  \"ashby\": false,\n  \"lever\": false\n}\n",
       "Source configuration reconciled: 1 new source(s) added."},
      {"broken copy is set aside", "[1]", std::nullopt,
       "Could not reconcile source configuration because the saved file could not be read."},
  };
  for (const auto& c : cases) {
    use_default(dflt);
    if (c.user) write_file(paths().SOURCES_FILE, *c.user);
    reconcile_default_sources();
    if (c.result) {
      EXPECT_EQ(read_file(paths().SOURCES_FILE), *c.result) << c.label;
    } else if (c.user && c.user->front() == '[') {
      EXPECT_FALSE(fs::exists(paths().SOURCES_FILE)) << c.label;
      EXPECT_EQ(broken_copies().size(), 1u) << c.label;
    } else {
      EXPECT_EQ(read_file(paths().SOURCES_FILE), *c.user) << c.label;
    }
    EXPECT_NE(new_log().find(c.message), std::string::npos) << c.label << "\n" << new_log();
  }
}

TEST_F(SourcesTest, ReconcileRefusesADefaultThatIsNotAnObject) {
  use_default("[\"ashby\"]");
  write_file(paths().SOURCES_FILE, "{}");
  EXPECT_THROW(reconcile_default_sources(), std::runtime_error);
  // The default is judged before the user copy is touched. An empty object would otherwise be a
  // candidate for added keys.
  EXPECT_EQ(read_file(paths().SOURCES_FILE), "{}");
}

TEST(ShippedSources, EveryProviderIsOnInTheShippedDefault) {
  // This test has no fixture, so it resets the roots itself, to the real shipped tree.
  test::reset_sandbox_roots();
  const ordered_json shipped = ordered_json::parse(read_file(paths().SOURCES_DEFAULT_FILE));
  ASSERT_TRUE(shipped.is_object());
  EXPECT_EQ(shipped.size(), SOURCE_REGISTRY.size());
  // A missing key falls back to false and fails. Together with the equal sizes, this rules out
  // unknown extra keys as well as absent providers.
  for (const auto& s : SOURCE_REGISTRY) EXPECT_EQ(shipped.value(std::string(s.key), false), true) << s.key;
}

}  // namespace
}  // namespace bw
