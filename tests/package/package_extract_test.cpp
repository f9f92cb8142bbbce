// The Debian package of this build, unpacked with dpkg-deb into a temporary
// root and started from there the way a user starts it, with a temporary home
// and a browser that records the URL it is given.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "foundation/paths.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using test::read_file;
using test::write_file;

// A file that does not exist yet reads as empty, so a caller can poll for output before the first
// line has been written.
std::string read_or_empty(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec) ? read_file(file) : std::string();
}

// A final line break adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command goes through a shell so that callers can use redirections such as 2>&1. The long
// default limit leaves room for building the whole package.
test::RunResult shell(const std::string& command, std::chrono::milliseconds timeout = 120s) {
  test::Process::Options o;
  o.args = {"-c", command};
  return test::run_process("/bin/sh", o, timeout);
}

// Single quotes make the shell take spaces and dollar signs in a path literally. The path must not
// contain a single quote itself.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every entry below root with its size, time and mode: what a run must leave
// as it found it.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The status is that of a link, not of its target, so links are listed as themselves and get
    // no size or time below. Folders get none either; a file added to one shows up as an entry of
    // its own.
    const auto status = entry.symlink_status();
    std::ostringstream line;
    // The mode is printed in decimal, so 0755 appears as 493.
    line << fs::relative(entry.path(), root).string() << ' ' << static_cast<int>(status.permissions());
    if (fs::is_regular_file(status)) {
      line << ' ' << entry.file_size() << ' ' << entry.last_write_time().time_since_epoch().count();
    }
    entries.push_back(line.str());
  }
  // Directory iteration has no defined order, so two listings of the same tree are comparable only
  // once sorted.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// Splits its state by lifetime. The built package and its unpacked tree are static and made once
// for the suite, while the home, temporary and working folders and the recording browser belong to
// one test. The launcher and server run from the shared tree, which is why a test has to show that
// it left that tree unchanged.
class PackageExtract : public ::testing::Test {
 protected:
  // Builds the package with CPack, picks the .deb out of the output folder and unpacks it without
  // installing it. A failed assertion only returns from this function, so if no package was found
  // deb_ stays null and SetUp stops the test there.
  static void SetUpTestSuite() {
    work_ = new test::TempDir("bw-package-");
    const fs::path out = work_->path() / "out";
    const auto built =
        shell(std::string(BW_CPACK_COMMAND) + " --config " + quoted(BW_CPACK_CONFIG) + " -B " + quoted(out) + " 2>&1");
    ASSERT_EQ(built.status, 0) << built.out;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().extension() == ".deb") deb_ = new fs::path(entry.path());
    }
    ASSERT_NE(deb_, nullptr) << "no .deb in " << out;
    const auto unpacked = shell("dpkg-deb -x " + quoted(*deb_) + " " + quoted(unpacked_root()) + " 2>&1");
    ASSERT_EQ(unpacked.status, 0) << unpacked.out;
  }
  // Deleting a null pointer does nothing, so this also works after a setup that stopped early.
  static void TearDownTestSuite() {
    delete deb_;
    deb_ = nullptr;
    delete work_;
    work_ = nullptr;
  }
  // Valid only between the suite's setup and teardown, since it reads through work_.
  static fs::path unpacked_root() { return work_->path() / "root"; }

  void SetUp() override {
    ASSERT_NE(deb_, nullptr);
    // Links in the temporary path are resolved once here, so the paths built from run_ all use the
    // real location.
    run_ = fs::canonical(run_dir_.path());
    for (const char* dir : {"home", "tmp", "cwd"}) fs::create_directories(run_ / dir);
    write_file(run_ / "browser.sh", "#!/bin/sh\necho \"$1\" >> '" + (run_ / "browser.txt").string() + "'\n");
    fs::permissions(run_ / "browser.sh", fs::perms::owner_all);
  }
  void TearDown() override {
    // A test that stops at a failed assertion can leave its server running. After a passing run
    // the list is already empty.
    for (pid_t pid : servers_of_package()) ::kill(pid, SIGKILL);
  }

  // The value keeps the line break that dpkg-deb prints, so exact comparisons include "\n". A
  // failed command gives an empty string, which matches none of the expected values.
  static std::string control_field(const std::string& field) {
    const auto r = shell("dpkg-deb -f " + quoted(*deb_) + " " + field);
    return r.status == 0 ? r.out : std::string();
  }
  fs::path home() const { return run_ / "home"; }
  fs::path user_data() const { return home() / ".local" / "share" / "Brindlewick"; }
  fs::path server() const { return unpacked_root() / "usr/lib/brindlewick/server/BrindlewickServer"; }
  std::vector<std::string> browser_urls() const { return lines_of(read_or_empty(run_ / "browser.txt")); }

  // The command a user types, with nothing of the test's own session: no
  // desktop (so xdg-open hands the URL to $BROWSER) and no XDG folders.
  test::RunResult launch() const {
    test::Process::Options o;
    o.env = {
        {"HOME", home().string()}, {"TMPDIR", (run_ / "tmp").string()}, {"BROWSER", (run_ / "browser.sh").string()}};
    o.unset_env = {"DISPLAY",          "WAYLAND_DISPLAY",          "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                   "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "XDG_DATA_HOME",
                   "XDG_CONFIG_HOME",  "XDG_CACHE_HOME",           "XDG_STATE_HOME"};
    o.working_dir = run_ / "cwd";
    // Started through the link in usr/bin, as an installed copy would be. The launcher has to exit
    // within the limit while the server it started lives on; the callers query that server after
    // this returns.
    return test::run_process(unpacked_root() / "usr/bin/brindlewick", o, 60s);
  }

  std::vector<pid_t> servers_of_package() const {
    std::vector<pid_t> found;
    std::error_code ec;
    // Finds servers by the executable behind each process, so a Brindlewick server running from
    // another folder is not counted, nor killed in TearDown.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      // Only the all-digit names in /proc are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code link_ec;
      // Reading the link fails for a process that has just ended or belongs to another user. The
      // error form then returns an empty path, which matches nothing, so the scan goes on.
      if (fs::read_symlink(entry.path() / "exe", link_ec) == server()) {
        found.push_back(static_cast<pid_t>(std::stoi(name)));
      }
    }
    return found;
  }

  void check_contents();
  void check_two_starts();

  static test::TempDir* work_;
  static fs::path* deb_;
  test::TempDir run_dir_{"bw-package-run-"};
  fs::path run_;
};

test::TempDir* PackageExtract::work_ = nullptr;
fs::path* PackageExtract::deb_ = nullptr;

void PackageExtract::check_contents() {
  // The version comes from the source tree's default configuration, so the package fails here if
  // its own version drifts from it.
  const json defaults = json::parse(read_file(test::source_app_dir() / "config" / "app.default.json"));
  const std::string version = defaults["app_version"].get<std::string>();
  EXPECT_EQ(control_field("Package"), "brindlewick\n");
  EXPECT_EQ(control_field("Version"), version + "\n");
  // Searching backwards from position 0 can match only at the start. With version 1.2.0 the name
  // must begin with "brindlewick_1.2.0_", and what follows, such as the architecture, is left
  // open.
  EXPECT_EQ(deb_->filename().string().rfind("brindlewick_" + version + "_", 0), 0u) << *deb_;
  const std::string depends = control_field("Depends");
  // A substring is enough, so version bounds and longer package names such as libcurl4t64 are
  // accepted.
  for (const char* needed : {"libc6", "libstdc++6", "libcurl4", "libsqlite3-0", "ca-certificates", "xdg-utils"}) {
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
  }

  const fs::path root = unpacked_root();
  const fs::path lib = root / "usr/lib/brindlewick";
  for (const fs::path& shipped :
       {lib / "Brindlewick", server(), lib / "server/BrindlewickResumeReader", lib / PACKAGE_MARKER_FILE,
        lib / "App/config/app.default.json", lib / "App/config/geonames_index.bin", lib / "App/config/iso_3166-1.json",
        lib / "App/icons/brand/brindlewick.ico", lib / "App/web/templates", lib / "App/web/static",
        root / "usr/share/doc/brindlewick/copyright", root / "usr/share/icons/hicolor/48x48/apps/brindlewick.png",
        root / "usr/share/icons/hicolor/scalable/apps/brindlewick.svg"}) {
    EXPECT_TRUE(fs::exists(shipped)) << shipped;
  }
  EXPECT_FALSE(fs::exists(lib / "App/config/endpoints.json"));
  // Relative, so the unpacked tree works wherever it lies.
  EXPECT_EQ(fs::read_symlink(root / "usr/bin/brindlewick"), "../lib/brindlewick/Brindlewick");

  // Overrides carry their reasons in packaging/linux/lintian-overrides.
  const auto lint = shell("lintian --fail-on error,warning " + quoted(*deb_) + " 2>/dev/null");
  EXPECT_EQ(lint.status, 0) << lint.out;

  const std::string desktop = read_or_empty(root / "usr/share/applications/brindlewick.desktop");
  // The line break in each needle pins the end of the value: "Exec=brindlewick %u" would not match
  // "Exec=brindlewick\n".
  for (const char* line : {"Type=Application\n", "Exec=brindlewick\n", "Icon=brindlewick\n", "Categories=Office;\n"}) {
    EXPECT_NE(desktop.find(line), std::string::npos) << line;
  }
}

void PackageExtract::check_two_starts() {
  // Another program answering on the default port would be reused; give this
  // user a port of their own then (the check is for shared machines).
  if (test::http_get(DEFAULT_APP_PORT, "/health").status != 0) {
    write_file(user_data() / "config" / "profile.json", "{\"app_port\": " + std::to_string(test::free_port()) + "}\n");
  }
  // Taken before the first start, so whatever either start or the server changes in the tree shows
  // up in the comparison at the end.
  const auto before = snapshot(unpacked_root());

  const auto first = launch();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // The URL may be recorded a little after the launcher exits, so the file is polled.
  ASSERT_TRUE(test::wait_for([&] { return browser_urls().size() >= 1; }, 10s));
  // With exceptions off, a missing or broken profile parses to a discarded value, which is not an
  // object, so the assertion below reports it instead of an exception ending the test.
  const json profile = json::parse(read_or_empty(user_data() / "config" / "profile.json"), nullptr, false);
  ASSERT_TRUE(profile.is_object() && profile.contains("app_port")) << profile.dump();
  // The port is read back from the saved profile rather than assumed, which covers both the
  // default port and one chosen above.
  const int port = profile["app_port"].get<int>();
  EXPECT_EQ(browser_urls()[0], "http://127.0.0.1:" + std::to_string(port));
  const auto health = test::http_get(port, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(json::parse(health.body, nullptr, false), json({{"ok", true}})) << health.body;
  EXPECT_EQ(servers_of_package().size(), 1u);

  for (const char* made : {"data/brindlewick.db", "data/companies.json", "config/sources.json", "logs/app.log"}) {
    EXPECT_TRUE(fs::exists(user_data() / made)) << made;
  }
  EXPECT_NE(read_or_empty(user_data() / "logs" / "app.log").find("Saved application port " + std::to_string(port)),
            std::string::npos);

  const auto second = launch();
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  ASSERT_TRUE(test::wait_for([&] { return browser_urls().size() >= 2; }, 10s));
  EXPECT_EQ(browser_urls()[1], browser_urls()[0]);
  EXPECT_NE(read_or_empty(user_data() / "logs" / "app.log")
                .find("Brindlewick is already running on port " + std::to_string(port) + ". Reusing"),
            std::string::npos);
  EXPECT_EQ(servers_of_package().size(), 1u) << "the second start starts no server";

  test::http_post(port, "/shutdown", "");
  // The process has to be gone before the folders are compared, since a server still shutting down
  // could write after the check.
  EXPECT_TRUE(test::wait_for([&] { return servers_of_package().empty(); }, 10s));

  // Nothing written outside the home folder: not the package's tree, not the
  // temporary folder, not the folder the launcher was started from.
  EXPECT_EQ(snapshot(unpacked_root()), before);
  EXPECT_EQ(entries_of(run_ / "tmp"), std::vector<fs::path>{});
  EXPECT_EQ(entries_of(run_ / "cwd"), std::vector<fs::path>{});
  // The files checked earlier already prove that .local exists, so this loop only has to rule out
  // anything beside it.
  for (const auto& entry : fs::directory_iterator(home())) {
    EXPECT_EQ(entry.path(), home() / ".local") << "only the user-data folder is made in the home folder";
  }
}

// One test, so the package is built once per run.
TEST_F(PackageExtract, HoldsTheProgramsAndRunsUnpackedUnderTheHomeFolderOnly) {
  // Both traces stay active until the test ends, so a failure in the second part lists "two
  // starts" and "contents" together.
  SCOPED_TRACE("contents");
  check_contents();
  SCOPED_TRACE("two starts");
  check_two_starts();
}

}  // namespace
}  // namespace bw
