// How the launcher reads $BROWSER and runs its commands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher/child_process.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Commands = std::vector<std::vector<std::string>>;

// Entries are split at colons and then at white space, and empty entries vanish. Each %s becomes
// the URL, and an entry without one gets the URL as its last argument. A doubled percent sign
// stands for one: "--title=%%s" becomes the literal "--title=%s" and is not filled in. A single
// percent sign at the end stays as it is.
TEST(BrowserVariable, FormsOfEntries) {
  const std::string url = "http://127.0.0.1:43123";
  const struct {
    const char* variable;
    Commands expected;
  } cases[] = {
      {"firefox", {{"firefox", url}}},
      {"/usr/bin/firefox", {{"/usr/bin/firefox", url}}},
      {"firefox --new-window", {{"firefox", "--new-window", url}}},
      {"firefox --new-window %s", {{"firefox", "--new-window", url}}},
      {"browser --url=%s --title=%%s", {{"browser", "--url=" + url, "--title=%s"}}},
      {"open %s %s", {{"open", url, url}}},
      {"  w3m\t %s  ", {{"w3m", url}}},
      {"first:second %s:third", {{"first", url}, {"second", url}, {"third", url}}},
      {"::lynx::", {{"lynx", url}}},
      {"100%", {{"100%", url}}},
      {"", {}},
      {" : ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_commands(c.variable, url), c.expected) << c.variable;
}

// The tests change BROWSER for the whole process, so the fixture saves and restores it. An empty
// saved_ means that the variable was not set before, and it is then removed again rather than set
// to an empty string.
class BrowserRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::getenv("BROWSER");
    // Copied at once, because the pointer from getenv need not stay valid after a later setenv.
    if (before) saved_ = before;
    record_ = dir_.path() / "opened.txt";
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("BROWSER", saved_->c_str(), 1);
    } else {
      ::unsetenv("BROWSER");
    }
  }
  // A browser script that records its arguments and ends with status.
  std::string browser(const std::string& name, int status) {
    const fs::path script = dir_.path() / name;
    // The script appends, so the record shows which browsers ran and in what order. The stream is
    // a temporary and closes at the end of the statement, so the script is complete before
    // anything runs it.
    std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << record_.string() << "'\nexit " << status
                          << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  // Gives an empty string while no script has run yet, which lets a test poll it.
  std::string opened() const {
    std::ifstream in(record_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  test::TempDir dir_;
  fs::path record_;
  std::optional<std::string> saved_;
};

TEST_F(BrowserRun, FirstEntryThatStartsAndSucceedsOpensTheUrl) {
  const std::string url = "http://127.0.0.1:43124";
  // The scripts are written while this table is built, before the first case runs. A command that
  // cannot start and one that ends with an error both lead on to the next entry; after a success
  // the rest is not run.
  const struct {
    std::string variable;
    std::string expected;  // what the scripts recorded
    bool opened;
  } cases[] = {
      {browser("one", 0) + " --flag %s", "one --flag " + url + "\n", true},
      {"/nonexistent/browser:" + browser("two", 0), "two " + url + "\n", true},
      {browser("fails", 3) + ":" + browser("next", 0), "fails " + url + "\nnext " + url + "\n", true},
      {browser("ok", 0) + ":" + browser("never", 0), "ok " + url + "\n", true},
      {browser("last-fails", 1), "last-fails " + url + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    std::error_code ec;
    // Each case must see only its own record. The error code takes the place of an exception.
    fs::remove(record_, ec);
    ::setenv("BROWSER", c.variable.c_str(), 1);
    EXPECT_EQ(open_in_browser(url, 3s), c.opened);
    EXPECT_EQ(opened(), c.expected);
  }
}

// Not at a terminal the launcher does not wait for the browser command.
TEST_F(BrowserRun, WithoutACheckTheLastCommandIsNotAwaited) {
  const std::string url = "http://127.0.0.1:43125";
  ::setenv("BROWSER", browser("failing", 1).c_str(), 1);
  // True although the script ends with status 1: without a time to check, success of the last
  // command means only that it was started.
  EXPECT_TRUE(open_in_browser(url));
  // The script may still be running when the call returns, so the record is polled.
  EXPECT_TRUE(test::wait_for([&] { return opened() == "failing " + url + "\n"; }, 10s)) << opened();
}

}  // namespace
}  // namespace bw::launcher
