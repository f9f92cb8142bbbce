/*
 * Checks how the profile file is read, validated, merged with the shipped defaults, saved and
 * updated, using real files in a sandbox. The fixture gives each test fresh roots and drops the
 * in-memory candidate profile. A test then puts text at the profile path, calls the load, save or
 * update function, and compares the file's bytes, the set-aside copies beside it and the app log.
 * Tests that need defaults of their own first swap in another shipped tree, which also resets the
 * roots, so the profile must be written after that step.
 */
#include "foundation/profile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "support/sandbox.h"

namespace bw {
namespace {

using test::read_file;
using test::write_file;

// The whole file name has to match, so profile.json itself is not counted, while a name such as
// profile.corrupt.20250314_091502_123456.json is. Directory order is unspecified, so callers look
// at the count, or at the one entry when there is exactly one. Iterating a folder that does not
// exist throws.
std::vector<fs::path> corrupt_files(const fs::path& folder) {
  static const std::regex name(R"(profile\.corrupt\.\d{8}_\d{6}_\d{6}\.json)");
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
  }
  return found;
}

// Reads from the source tree instead of through paths(), which gives the byte checks a reference
// that does not pass through the loader under test.
std::string shipped_default_text() { return read_file(test::source_app_dir() / "config" / "profile.default.json"); }

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = test::reset_sandbox_roots();
    // CANDIDATE_PROFILE() keeps its value even after a save, so without this reset one test could
    // see the profile of another.
    reset_candidate_profile_for_tests();
  }
  // A shipped tree whose default profile is the given text.
  void use_default(const std::string& text) {
    // Replacing the pointer releases the tree of an earlier call, so paths() is only good again
    // after the reset at the end. Both config files are in place before the roots point at the new
    // tree.
    app_ = std::make_unique<test::TempDir>("bw-profile-app-");
    write_file(app_->path() / "config" / "app.default.json", R"({"app_name": "Brindlewick"})");
    write_file(app_->path() / "config" / "profile.default.json", text);
    data_ = test::reset_sandbox_roots(app_->path());
  }
  // Asks paths() at each call instead of keeping a copy, because several tests reset the roots in
  // the middle of a loop.
  const fs::path& profile_file() const { return paths().PROFILE_FILE; }

  fs::path data_;
  // Null until use_default runs. It owns the substitute shipped tree, which has to outlive the
  // calls that read defaults through paths().
  std::unique_ptr<test::TempDir> app_;
};

TEST_F(ProfileTest, ShippedDefaultHoldsEveryRequiredKeyWithItsType) {
  const ordered_json d = load_profile_defaults();
  // Dotted path, and whether the value must be a whole number (else its type name).
  const std::pair<const char*, const char*> required[] = {
      {"/candidate_location/country", "string"},
      {"/hard_constraints/minimum_base_salary", "whole"},
      {"/hard_constraints/maximum_travel_percent", "whole"},
      {"/limits/learning_max_decisions", "whole"},
      {"/ai/models/openai", "string"},
      {"/ai/models/anthropic", "string"},
      {"/ai/model_families/openai", "array"},
      {"/ai/model_families/anthropic", "array"},
      {"/ai/anthropic/max_tokens", "whole"},
      {"/ai/anthropic/web_search_max_uses", "whole"},
  };
  // The type name of a JSON number is "number" for 5 and for 5.5 alike, so whole numbers need the
  // marker "whole" and an integer check of their own. The lookup is asserted first because at()
  // throws on a missing path.
  for (const auto& [pointer, type] : required) {
    ordered_json::json_pointer p(pointer);
    ASSERT_TRUE(d.contains(p)) << pointer;
    const auto& v = d.at(p);
    if (std::string(type) == "whole") {
      EXPECT_TRUE(v.is_number_integer()) << pointer;
    } else {
      EXPECT_EQ(std::string(v.type_name()), type) << pointer;
    }
  }
  // The configured model of each provider belongs to one of its families.
  for (const char* provider : {"openai", "anthropic"}) {
    // These lookups use operator[] on a const document, which is undefined for a missing key. The
    // assertions above have already established that the keys exist for both providers.
    const std::string model = d["ai"]["models"][provider];
    bool matched = false;
    for (const auto& family : d["ai"]["model_families"][provider]) {
      ASSERT_TRUE(family.is_string());
      // A family is a prefix: "claude-sonnet-4" covers a model name that continues with a suffix.
      // One matching family is enough.
      if (model.starts_with(family.get<std::string>())) matched = true;
    }
    EXPECT_TRUE(matched) << provider;
  }
  // Keys whose removal must stay a removal are not in the default.
  EXPECT_FALSE(d.contains("resume_filename"));
  EXPECT_FALSE(d.contains("terms"));
  // The shipped file is itself in the writer's format.
  EXPECT_EQ(shipped_default_text(), dump_document(d));
}

TEST_F(ProfileTest, MissingFileIsWrittenFromTheDefault) {
  // Confirms the starting point: the sandbox begins without a profile, so the load below has to
  // create it.
  ASSERT_FALSE(fs::exists(profile_file()));
  const ordered_json loaded = load_profile();
  EXPECT_EQ(loaded, load_profile_defaults());
  EXPECT_EQ(read_file(profile_file()), shipped_default_text());
  // A missing file is not a damaged one, so nothing is set aside.
  EXPECT_TRUE(corrupt_files(profile_file().parent_path()).empty());
}

TEST_F(ProfileTest, DamagedFilesAreSetAsideAndReplacedByTheDefault) {
  // Covers wrong types at several depths, roots that are not objects, cut or empty text, and bad
  // encoding. 1e5 is refused although its value is whole, because the parser stores a number with
  // an exponent as floating point. The parser would skip a leading byte order mark by itself, so
  // refusing that case is up to the loader. The last text holds a lone 0xFC byte, which is not
  // valid UTF-8.
  const std::string cases[] = {
      R"({"hard_constraints": []})",
      R"({"hard_constraints": {"minimum_base_salary": 100000.5}})",
      R"({"hard_constraints": {"minimum_base_salary": "100000"}})",
      R"({"hard_constraints": {"minimum_base_salary": 1e5}})",
      R"({"limits": {"max_target_roles": true}})",
      R"({"ai": {"models": {"openai": null}}})",
      R"({"ai": {"model_families": {"openai": "gpt-5"}}})",
      R"({"target_roles": {}})",
      R"({"evaluation": {"recommendation_thresholds": {"strong_fit": 85.5}}})",
      R"([1, 2])",
      R"("text")",
      "{\"note\": 1",
      "",
      "\xEF\xBB\xBF{}",
      "{\"candidate_location\": {\"city\": \"Z\xFCrich\"}}",
  };
  for (const auto& text : cases) {
    // Starting afresh for each case is what lets the check below demand exactly one set-aside
    // copy.
    test::reset_sandbox_roots();
    write_file(profile_file(), text);
    const ordered_json loaded = load_profile();
    EXPECT_EQ(loaded, load_profile_defaults()) << text;
    EXPECT_EQ(read_file(profile_file()), shipped_default_text()) << text;
    const auto aside = corrupt_files(profile_file().parent_path());
    ASSERT_EQ(aside.size(), 1u) << text;
    // The copy must hold the user's bytes unchanged, including those that are not valid JSON or
    // UTF-8.
    EXPECT_EQ(read_file(aside[0]), text);
    const std::string log = read_file(get_logger(LogChannel::APP).file());
    EXPECT_NE(log.find("[WARNING] Profile " + profile_file().string() + " is invalid: "), std::string::npos) << text;
    EXPECT_NE(log.find(". Preserving it and restoring shipped defaults."), std::string::npos);
    EXPECT_NE(log.find("Preserved invalid profile as " + aside[0].string() + "."), std::string::npos) << text;
  }
}

TEST_F(ProfileTest, ShapeErrorsNameTheFirstMismatchingField) {
  const ordered_json defaults = load_profile_defaults();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"hard_constraints": []})", "profile.hard_constraints"},
      {R"({"hard_constraints": {"minimum_base_salary": 100000.5}})", "profile.hard_constraints.minimum_base_salary"},
      {R"({"ai": {"anthropic": {"max_tokens": 1.0}}})", "profile.ai.anthropic.max_tokens"},
      {R"({"candidate_location": {"country": 3}, "limits": 1})", "profile.candidate_location.country"},
  };
  // Calls the validator directly with the parsed text, so no file is involved. The last case has
  // two wrong fields, country and limits, and expects only country to be named. 1.0 fails for
  // max_tokens because it is parsed as floating point.
  for (const auto& [text, field] : cases) {
    try {
      validate_profile_shape(ordered_json::parse(text), defaults);
      // Reached only if validation let the text through. An exception of a type other than
      // UserError leaves the loop and fails the test too.
      ADD_FAILURE() << text;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid profile field: ") + field);
    }
  }
}

TEST_F(ProfileTest, AcceptedFilesAreMergedAndNeverRewrittenByLoading) {
  struct Case {
    const char* text;
    const char* pointer;
    ordered_json expected;
  };
  // Some texts appear twice with different pointers, to look at both an overridden value and an
  // untouched neighbour: with max_target_roles set to 3, learning_max_decisions still comes from
  // the defaults as 200. Arrays are replaced whole, so an empty openai list stays empty while the
  // anthropic list keeps its default entries. Array elements are not type-checked, and keys
  // unknown to the defaults survive at any depth shown here.
  const Case cases[] = {
      {R"({"target_roles": [1, 2]})", "/target_roles", ordered_json::parse("[1, 2]")},
      {R"({"hard_constraints": {"workplace_type": "hybrid"}})", "/hard_constraints/job_type", "full-time"},
      {R"({"hard_constraints": {"workplace_type": "hybrid"}})", "/hard_constraints/workplace_type", "hybrid"},
      {R"({"preferences": {}})", "/limits/max_target_roles", 10},
      {R"({"limits": {"max_target_roles": 3}})", "/limits/max_target_roles", 3},
      {R"({"limits": {"max_target_roles": 3}})", "/limits/learning_max_decisions", 200},
      {R"({"ai": {"model_families": {"openai": []}}})", "/ai/model_families/openai", ordered_json::array()},
      {R"({"ai": {"model_families": {"openai": []}}})", "/ai/model_families/anthropic/0", "claude-sonnet-4"},
      {R"({"app_port": "43150"})", "/app_port", "43150"},
      {R"({"hard_constraints": {"extra": {"deep": [1]}}})", "/hard_constraints/extra/deep/0", 1},
  };
  for (const auto& c : cases) {
    test::reset_sandbox_roots();
    write_file(profile_file(), c.text);
    const ordered_json loaded = load_profile();
    ordered_json::json_pointer p(c.pointer);
    ASSERT_TRUE(loaded.contains(p)) << c.text << " " << c.pointer;
    EXPECT_EQ(loaded.at(p), c.expected) << c.text << " " << c.pointer;
    // The merged result lives in memory only. Writing it back on load would change these bytes, as
    // the texts are not in the writer's format.
    EXPECT_EQ(read_file(profile_file()), c.text);
    EXPECT_TRUE(corrupt_files(profile_file().parent_path()).empty());
  }
}

TEST_F(ProfileTest, MemberOrderIsTheDefaultsThenTheUsersOwnAtEveryLevel) {
  use_default(R"({"a": 1, "b": {"x": 1, "y": 2}, "c": "z"})");
  // Written after use_default, which resets the roots. The user's order differs from the default's
  // on purpose: b comes before a, and q before y.
  write_file(profile_file(), R"({"note": "x", "b": {"q": true, "y": 5}, "a": 2, "extra": {"k2": 1, "k1": 2}})");
  ordered_json profile = load_profile();
  save_profile(profile);
  // Default keys lead in default order (a, b, c), then the user's own in the order they were
  // written (note, extra). The same holds inside b: x and y, then q. Values come from the user
  // where given, so a is 2 and y is 5, while x and c are filled in. Nothing is sorted, so k2 stays
  // ahead of k1.
  EXPECT_EQ(read_file(profile_file()),
            "{\n"
            "  \"a\": 2,\n"
            "  \"b\": {\n"
            "    \"x\": 1,\n"
            "    \"y\": 5,\n"
            "    \"q\": true\n"
            "  },\n"
            "  \"c\": \"z\",\n"
            "  \"note\": \"x\",\n"
            "  \"extra\": {\n"
            "    \"k2\": 1,\n"
            "    \"k1\": 2\n"
            "  }\n"
            "}\n");
}

TEST_F(ProfileTest, WriterKeepsNonAsciiAndEndsWithOneLineFeed) {
  use_default(R"({"candidate_location": {"city": "", "country": ""}, "roles": []})");
  ordered_json profile = load_profile();
  profile["candidate_location"]["city"] = "Zürich";
  profile["candidate_location"]["country"] = "Côte d’Ivoire";
  profile["roles"] = ordered_json::array({"Ingénieur", "エンジニア"});
  save_profile(profile);
  EXPECT_EQ(read_file(profile_file()),
            "{\n"
            "  \"candidate_location\": {\n"
            "    \"city\": \"Zürich\",\n"
            "    \"country\": \"Côte d’Ivoire\"\n"
            "  },\n"
            "  \"roles\": [\n"
            "    \"Ingénieur\",\n"
            "    \"エンジニア\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(load_profile(), profile);
}

TEST_F(ProfileTest, SavingRestoresRemovedDefaultKeysOnly) {
  use_default(R"({"resume_filename": "", "limits": {"max_target_roles": 10}})");
  ordered_json profile = load_profile();
  profile["resume_filename"] = "cv.pdf";
  profile["note"] = "x";
  save_profile(profile);
  // The second save gets a profile that lacks two default keys and one key of the user's own. It
  // must not take the old values from the file already on disk.
  profile.erase("resume_filename");
  profile.erase("note");
  profile.erase("limits");
  save_profile(profile);
  const ordered_json saved = ordered_json::parse(read_file(profile_file()));
  // resume_filename returns with its default "", not with "cv.pdf", and limits returns whole. note
  // has no default, so it is gone.
  EXPECT_EQ(saved, ordered_json::parse(R"({"resume_filename": "", "limits": {"max_target_roles": 10}})"));

  // With the shipped default, which does not hold it, a removed name stays removed.
  test::reset_sandbox_roots();
  profile = load_profile();
  profile["resume_filename"] = "cv.pdf";
  save_profile(profile);
  profile.erase("resume_filename");
  save_profile(profile);
  EXPECT_FALSE(load_profile().contains("resume_filename"));
}

TEST_F(ProfileTest, RefusedSavesWriteNothing) {
  const std::pair<ordered_json, const char*> cases[] = {
      {ordered_json::parse("[1, 2]"), "Profile must be a JSON object."},
      {ordered_json("text"), "Profile must be a JSON object."},
      {ordered_json::parse(R"({"hard_constraints": {"maximum_travel_percent": 50.5}})"),
       "Invalid profile field: profile.hard_constraints.maximum_travel_percent"},
      {ordered_json::parse(R"({"candidate_location": "Berlin"})"), "Invalid profile field: profile.candidate_location"},
  };
  // Each refused value is tried twice: first with no profile on disk, where none may appear, then
  // over an existing one, which must keep its bytes. That text is not in the writer's format, so
  // even a rewrite of the same content would show.
  for (const auto& [value, message] : cases) {
    test::reset_sandbox_roots();
    try {
      save_profile(value);
      ADD_FAILURE() << value.dump();
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_FALSE(fs::exists(profile_file())) << value.dump();

    write_file(profile_file(), "{\"note\": 1}");
    EXPECT_THROW(save_profile(value), UserError);
    EXPECT_EQ(read_file(profile_file()), "{\"note\": 1}");
  }
}

TEST_F(ProfileTest, UnusableShippedDefaultFailsAndTouchesNothing) {
  // The null entry stands for a missing default file, which the loop makes by writing one and then
  // deleting it. The others are text that is not JSON, a root that is not an object, and an object
  // behind a byte order mark.
  const char* cases[] = {nullptr, "not json", "[1]", "\xEF\xBB\xBF{}"};
  for (const char* text : cases) {
    if (text) {
      use_default(text);
    } else {
      use_default("{}");
      fs::remove(paths().PROFILE_DEFAULT_FILE);
    }
    write_file(profile_file(), "{\"note\": 1}");
    try {
      load_profile();
      ADD_FAILURE() << (text ? text : "missing");
    } catch (const std::runtime_error& e) {
      // Only the start of the message is compared, since the reason after it differs from case to
      // case.
      EXPECT_TRUE(std::string(e.what()).starts_with("Could not load shipped profile defaults: ")) << e.what();
    }
    // Saving merges with the defaults as well, so it has to fail before touching the profile, even
    // for an empty object.
    EXPECT_THROW(save_profile(ordered_json::object()), std::runtime_error);
    EXPECT_EQ(read_file(profile_file()), "{\"note\": 1}");
  }
  const std::string log = read_file(get_logger(LogChannel::APP).file());
  EXPECT_NE(log.find("[ERROR] Could not load shipped profile defaults: "), std::string::npos);
}

TEST_F(ProfileTest, UnreadableFileFailsWithoutReplacingAnything) {
  // A folder in the profile's place cannot be read as a file.
  fs::create_directories(profile_file());
  // The inner file makes the folder non-empty, so its content later proves that the folder was not
  // swapped for a new one.
  write_file(profile_file() / "inside", "x");
  try {
    load_profile();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Could not read profile " + profile_file().string() + ": "));
  }
  EXPECT_TRUE(fs::is_directory(profile_file()));
  EXPECT_EQ(read_file(profile_file() / "inside"), "x");
  // Only content that was read and found invalid is set aside. A failed read says nothing about
  // the content, so the loader reports it and leaves things as they are.
  EXPECT_TRUE(corrupt_files(profile_file().parent_path()).empty());
  const std::string log = read_file(get_logger(LogChannel::APP).file());
  EXPECT_NE(log.find("[ERROR] Could not read profile " + profile_file().string() + ": "), std::string::npos);
}

TEST_F(ProfileTest, DamagedFileThatCannotBeSetAsideIsNotOverwritten) {
  // Root is not held back by permission bits, so the load must run under another account, and only
  // root can switch to one.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to drop to another account";
  write_file(profile_file(), R"({"hard_constraints": []})");
  // A folder the loading account may read but not change.
  fs::permissions(profile_file().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                    fs::perms::others_read | fs::perms::others_exec);
  // The switch of account cannot be undone by the process that makes it, so it happens in a child.
  // The child reports through its exit status: 0 for the defaults, 1 if the switch failed, 2 for
  // another profile, 3 for an exception, 4 if the defaults are out of reach.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 1;
    // The group goes first: once the user id is no longer root, the process may not change its
    // group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      // A checkout inside a private folder (mktemp -d) hides the shipped
      // defaults from that account: nothing to learn then.
      if (::access(paths().PROFILE_DEFAULT_FILE.c_str(), R_OK) != 0) _exit(4);
      try {
        status = load_profile() == load_profile_defaults() ? 0 : 2;
      } catch (...) {
        status = 3;
      }
    }
    // _exit ends the child at once. Returning would let it run the remaining tests a second time,
    // and exit would run the handlers and flush the buffers inherited from the parent.
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status means something only if the child ended by itself. One killed by a signal
  // fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the other account cannot read the shipped defaults here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the load goes on with the defaults";
  // With no way to keep a copy, the loader must not overwrite the damaged file, as that would lose
  // the user's only version.
  EXPECT_EQ(read_file(profile_file()), R"({"hard_constraints": []})");
  EXPECT_TRUE(corrupt_files(profile_file().parent_path()).empty());
}

TEST_F(ProfileTest, LoadedProfilesAreIndependentAndTheSnapshotStaysPut) {
  ordered_json first = load_profile();
  // Copied before the save, so the later comparison is with a value that cannot change along with
  // the snapshot.
  const ordered_json snapshot = CANDIDATE_PROFILE();
  first["target_roles"].push_back("Engineer");
  // The change above was made to one returned document and not saved, so a new load still sees the
  // empty list.
  EXPECT_EQ(load_profile()["target_roles"], ordered_json::array());

  save_profile(first);
  EXPECT_EQ(load_profile()["target_roles"], ordered_json::array({"Engineer"}));
  // The save reaches later loads but not the snapshot, which keeps its first value until it is
  // reset.
  EXPECT_EQ(CANDIDATE_PROFILE(), snapshot);
  EXPECT_EQ(CANDIDATE_PROFILE()["target_roles"], ordered_json::array());
}

TEST_F(ProfileTest, UpdateSavesTheChangeAndReturnsIt) {
  write_file(profile_file(), R"({"note": "keep"})");
  // The callback edits the loaded profile in place. The returned document equals what a later load
  // gives, with the untouched note still there.
  const ordered_json saved = update_profile([](ordered_json& p) { p["app_port"] = 43130; });
  EXPECT_EQ(saved["app_port"], 43130);
  const ordered_json loaded = load_profile();
  EXPECT_EQ(loaded, saved);
  EXPECT_EQ(loaded["note"], "keep");

  // A refused change leaves the file as it was.
  const std::string before = read_file(profile_file());
  // A number in place of the limits object fails the shape check, so the error reaches the caller
  // and nothing is written.
  EXPECT_THROW(update_profile([](ordered_json& p) { p["limits"] = 3; }), UserError);
  EXPECT_EQ(read_file(profile_file()), before);
}

}  // namespace
}  // namespace bw
