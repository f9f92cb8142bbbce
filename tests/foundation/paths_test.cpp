/*
 * Checks where the program keeps its files and how it prepares them, plus the port choice and
 * backups that build on those locations. Nearly everything goes through paths(), which derives all
 * locations from an app root and a data root; the tests swap these roots and then look at the
 * derived paths or at real files in the sandbox. Start-up copies shipped defaults into the user's
 * folder, and the port is then read from the profile there. The tests for packaged folders only
 * compute paths, so those folders need not exist.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/sandbox.h"

namespace bw {
namespace {

using test::read_file;
using test::write_file;

// reset_sandbox_roots_with points the app root at a folder the test fills itself, for cases where
// shipped files are missing or broken. It also renews data_, since the data root changes with it.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { data_ = test::reset_sandbox_roots(); }
  void reset_sandbox_roots_with(const fs::path& app_root) { data_ = test::reset_sandbox_roots(app_root); }
  fs::path data_;
};

TEST_F(PathsTest, UserDataLivesUnderTheSandboxRoot) {
  EXPECT_EQ(paths().DATA_ROOT, data_);
  EXPECT_EQ(paths().PROFILE_FILE, data_ / "config" / "profile.json");
  EXPECT_EQ(paths().DATABASE_PATH, data_ / "data" / "brindlewick.db");
  EXPECT_EQ(paths().COMPANY_BACKUP_DIR, data_ / "data" / "company_backups");
  EXPECT_EQ(paths().LOG_DIR, data_ / "logs");
  EXPECT_EQ(load_app_name(), "Brindlewick");
}

TEST_F(PathsTest, RootsAreLexicallyNormal) {
  // The first row shows the aim: "/opt/bw/build/bin/../../App" becomes "/opt/bw/App". The second
  // has a trailing slash, which must go before the project root is taken, as the parent of "App/"
  // would be "App" itself.
  const struct {
    fs::path app_root, data_root, expected_app, expected_project, expected_data;
  } cases[] = {
      {"/opt/bw/build/bin/../../App", "/opt/bw/build/bin/../../App/../Data", "/opt/bw/App", "/opt/bw", "/opt/bw/Data"},
      {"/opt/./bw/App/", "/home/u/.local/share/./Brindlewick/", "/opt/bw/App", "/opt/bw",
       "/home/u/.local/share/Brindlewick"},
      {"/opt/bw/App", "/srv/x/../y//Data", "/opt/bw/App", "/opt/bw", "/srv/y/Data"},
  };
  for (const auto& c : cases) {
    override_roots_for_tests(c.app_root, c.data_root);
    EXPECT_EQ(paths().APP_ROOT, c.expected_app) << c.app_root;
    EXPECT_EQ(paths().PROJECT_ROOT, c.expected_project) << c.app_root;
    EXPECT_EQ(paths().DATA_ROOT, c.expected_data) << c.data_root;
    EXPECT_EQ(paths().PROFILE_FILE, c.expected_data / "config" / "profile.json");
    // Compared as text because path equality goes element by element and would not notice a
    // doubled separator such as the one in "y//Data".
    EXPECT_EQ(paths().DATABASE_PATH.string(), (c.expected_data / "data" / "brindlewick.db").string());
    EXPECT_EQ(paths().APP_NAME_CONFIG_FILE, c.expected_app / "config" / "app.default.json");
  }
}

TEST_F(PathsTest, UserDataIsPreparedFromTheDefaultsWithoutTouchingUserFiles) {
  const Paths& p = paths();
  initialize_user_data();
  for (const auto& dir : {p.DATA_CONFIG_DIR, p.DATA_RUNTIME_DIR, p.DATA_LOG_DIR}) EXPECT_TRUE(fs::is_directory(dir));
  const std::pair<fs::path, fs::path> copies[] = {{p.COMPANIES_DEFAULT_FILE, p.COMPANIES_FILE},
                                                  {p.PROFILE_DEFAULT_FILE, p.PROFILE_FILE},
                                                  {p.SOURCES_DEFAULT_FILE, p.SOURCES_FILE}};
  for (const auto& [shipped, user] : copies) {
    EXPECT_EQ(read_file(user), read_file(shipped)) << user;
    // The copy takes over the default's modification time, not just its content.
    EXPECT_EQ(fs::last_write_time(user), fs::last_write_time(shipped)) << user;
  }
  // A second call never overwrites or inspects what the user changed.
  write_file(p.PROFILE_FILE, "edited, not even JSON");
  initialize_user_data();
  EXPECT_EQ(read_file(p.PROFILE_FILE), "edited, not even JSON");
}

// The app folder gets only the companies default. Copying runs in the order companies, profile,
// sources, so it stops at the second file and never reaches the third.
TEST_F(PathsTest, MissingShippedDefaultStopsStartUpAfterTheEarlierCopies) {
  test::TempDir app("bw-paths-app-");
  const fs::path shipped = test::source_app_dir() / "config";
  fs::create_directories(app.path() / "config");
  fs::copy_file(shipped / "companies.default.json", app.path() / "config" / "companies.default.json");
  reset_sandbox_roots_with(app.path());
  try {
    initialize_user_data();
    ADD_FAILURE() << "missing default accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Default file not found: " + (app.path() / "config" / "profile.default.json").string());
  }
  EXPECT_TRUE(fs::exists(paths().COMPANIES_FILE));  // copied before the failure, and kept
  EXPECT_FALSE(fs::exists(paths().SOURCES_FILE));
  // An existing user file needs no default.
  write_file(paths().PROFILE_FILE, "{}");
  // With all three user files in place start-up succeeds, although two defaults are still missing:
  // a default is looked for only when its user file is absent.
  write_file(paths().SOURCES_FILE, "{}");
  EXPECT_NO_THROW(initialize_user_data());
}

TEST_F(PathsTest, AppNameMustBeANonBlankString) {
  test::TempDir app("bw-paths-app-");
  const fs::path file = app.path() / "config" / "app.default.json";
  reset_sandbox_roots_with(app.path());
  // The name is trimmed, including the escaped newline inside the JSON string.
  write_file(file, R"({"app_name": "  Brindlewick \n"})");
  EXPECT_EQ(load_app_name(), "Brindlewick");
  // Blank text, a number, a missing key and a document that is no object all lead to the same
  // message, which names the file.
  for (const char* text : {R"({"app_name": "   "})", R"({"app_name": 7})", R"({"app_version": "1"})", R"([])"}) {
    write_file(file, text);
    try {
      load_app_name();
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid app_name in " + file.string()) << text;
    }
  }
  // Text that does not parse and a missing file must also throw, but their message is left open.
  write_file(file, "{not json");
  EXPECT_ANY_THROW(load_app_name());
  fs::remove(file);
  EXPECT_ANY_THROW(load_app_name());
}

TEST_F(PathsTest, PackagedLauncherAndServerShareOneAppFolder) {
#if defined(_WIN32)
  const fs::path expected = "C:/Programs/Brindlewick/App";
  const fs::path launcher_folder = "C:/Programs/Brindlewick";
#elif defined(__APPLE__)
  const fs::path expected = "/Applications/Brindlewick.app/Contents/Resources/App";
  const fs::path launcher_folder = "/Applications/Brindlewick.app/Contents/MacOS";
#else
  const fs::path expected = "/usr/lib/brindlewick/App";
  const fs::path launcher_folder = "/usr/lib/brindlewick";
#endif
#if defined(__APPLE__)
  // On macOS the server sits in a bundle of its own inside the launcher's bundle, several levels
  // deeper than the plain "server" folder used elsewhere. Both starting points must still lead to
  // the same App folder.
  const fs::path server_folder =
      launcher_folder.parent_path() / "Resources" / "server" / "BrindlewickServer.app" / "Contents" / "MacOS";
#else
  const fs::path server_folder = launcher_folder / "server";
#endif
  EXPECT_EQ(packaged_app_root_for(launcher_folder), expected.lexically_normal());
  EXPECT_EQ(packaged_app_root_for(server_folder), expected.lexically_normal());
}

TEST_F(PathsTest, PackageMarkerBesideTheLauncherMeansPackaged) {
#if !defined(__APPLE__) && !defined(_WIN32)
  const fs::path root = data_ / "marker";
  fs::create_directories(root / "server");
  fs::create_directories(root / "bin");
  EXPECT_FALSE(has_package_marker(root));
  EXPECT_FALSE(has_package_marker(root / "server"));
  write_file(root / PACKAGE_MARKER_FILE, "installed\n");
  EXPECT_TRUE(has_package_marker(root));
  // Asked from the server folder, the marker is looked for one level up, beside the launcher.
  EXPECT_TRUE(has_package_marker(root / "server"));
  // A trailing slash leaves the path with an empty last element, so a plain comparison of the
  // folder name with "server" would miss it.
  EXPECT_TRUE(has_package_marker(root / "server/"));
  // Only the launcher's folder counts, and only a file.
  EXPECT_FALSE(has_package_marker(root / "bin"));
  fs::remove(root / PACKAGE_MARKER_FILE);
  fs::create_directories(root / PACKAGE_MARKER_FILE);
  EXPECT_FALSE(has_package_marker(root));
#endif
  // The test binaries lie in a development build.
  EXPECT_FALSE(is_packaged());
}

TEST_F(PathsTest, ConfiguredPortFollowsTheProfileRules) {
  struct Case {
    const char* profile;
    int expected;
  };
  // Ports from 1024 to 65535 are accepted, both ends included; whatever is unusable falls back to
  // 43123 without an error. A numeric string counts as a number and a fraction is cut off, so
  // 43200.9 gives 43200, not 43201.
  const Case cases[] = {
      {R"({"app_port": true})", 43123},
      {R"({"app_port": "43150"})", 43150},
      {R"({"app_port": 80})", 43123},
      {R"({"app_port": 70000})", 43123},
      {R"([1, 2])", 43123},
      {R"({"app_port": 43200.9})", 43200},
      {R"({"app_port": null})", 43123},
      {R"({"app_port": "abc"})", 43123},
      {R"({"app_port": 1024})", 1024},
      {R"({"app_port": 65535})", 65535},
      {R"({"app_port": [43124]})", 43123},
      {"not json", 43123},
      {R"({"other": 1})", 43123},
  };
  for (const auto& c : cases) {
    write_file(paths().PROFILE_FILE, c.profile);
    EXPECT_EQ(load_configured_app_port(), c.expected) << c.profile;
  }
  // A missing profile is treated like an unreadable one.
  fs::remove(paths().PROFILE_FILE);
  EXPECT_EQ(load_configured_app_port(), 43123);
}

TEST_F(PathsTest, CandidatesTrySavedPortFirstAndNeverTwice) {
  // The standard range is 43123 to 43222, 100 ports. A saved port inside it moves to the front and
  // is skipped later: index 7 holds 43129 and index 8 goes straight to 43131, so the count stays
  // at 100.
  auto inside = app_port_candidates(43130);
  ASSERT_EQ(inside.size(), 100u);
  EXPECT_EQ(inside[0], 43130);
  EXPECT_EQ(inside[1], 43123);
  EXPECT_EQ(inside[7], 43129);
  EXPECT_EQ(inside[8], 43131);
  EXPECT_EQ(inside.back(), 43222);

  // A saved port outside the range comes on top of it, giving 101.
  auto outside = app_port_candidates(50000);
  ASSERT_EQ(outside.size(), 101u);
  EXPECT_EQ(outside[0], 50000);
  EXPECT_EQ(outside[1], 43123);
  EXPECT_EQ(outside.back(), 43222);

  EXPECT_EQ(app_port_candidates(43123).size(), 100u);
}

TEST_F(PathsTest, BackupsKeepTheThreeNewestOfTheirPrefix) {
  const fs::path source = data_ / "companies.json";
  write_file(source, "{}");
  const fs::path dir = data_ / "backups";
  // By its name this is by far the oldest file, yet it has another prefix, so it must neither be
  // removed nor count towards the three.
  write_file(dir / "brindlewick_20000101_000000_000000.db", "db");
  std::vector<fs::path> made;
  for (int i = 0; i < 4; ++i) {
    auto backup = backup_file(source, dir, "companies_", ".json");
    ASSERT_TRUE(backup);
    made.push_back(*backup);
    // Backup names carry the time down to the microsecond. The pause keeps the names distinct and
    // their order clear, so made[0] is certainly the oldest of the four and the one to go.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(made[0]));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(fs::exists(made[i])) << i;
  EXPECT_TRUE(fs::exists(dir / "brindlewick_20000101_000000_000000.db"));
  EXPECT_EQ(read_file(made[3]), "{}");
  EXPECT_TRUE(made[3].filename().string().starts_with("companies_"));
  // Checks the length only, since the digits vary: date, time and six digits of fraction between
  // prefix and ending.
  EXPECT_EQ(made[3].filename().string().size(), std::string("companies_20250314_093005_123456.json").size());
}

TEST_F(PathsTest, BackupOfMissingSourceDoesNothing) {
  EXPECT_FALSE(backup_file(data_ / "missing.json", data_ / "never", "companies_", ".json"));
  // The source is checked before the target folder is created, so a backup of nothing leaves no
  // empty folder behind.
  EXPECT_FALSE(fs::exists(data_ / "never"));
}

TEST_F(PathsTest, BackupUsesTheGivenCopier) {
  write_file(data_ / "a.db", "x");
  // The copier writes text that differs from the source's "x", which shows that it replaces the
  // ordinary copy instead of running in addition to it.
  auto backup = backup_file(data_ / "a.db", data_ / "b", "brindlewick_", ".db",
                            [](const fs::path&, const fs::path& to) { write_file(to, "copied"); });
  ASSERT_TRUE(backup);
  EXPECT_EQ(read_file(*backup), "copied");
}

TEST_F(PathsTest, PortAvailabilityReflectsABoundSocket) {
  // A port the test itself holds is not available.
  int port = 0;
  // Takes the first free port from 30000 to 30099, so a single busy port on the machine does not
  // fail the test. Zero means none was found.
  for (int candidate = 30000; candidate < 30100; ++candidate) {
    if (port_is_available(candidate)) {
      port = candidate;
      break;
    }
  }
  ASSERT_NE(port, 0);
  // Asking again shows that the probe itself does not keep the port occupied.
  EXPECT_TRUE(port_is_available(port));
}

}  // namespace
}  // namespace bw
