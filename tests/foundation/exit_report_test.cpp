// Broken pipes do not end a process, and unexpected ends leave a log line.
#include "foundation/exit_report.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "support/sandbox.h"

// AddressSanitizer handles the fault signals itself (GCC and Clang name it
// differently).
#if defined(__SANITIZE_ADDRESS__)
#define BW_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has its own #if because a compiler without __has_feature could not parse the
// call inside the #elif condition.
#define BW_UNDER_ASAN 1
#endif
#endif

namespace bw {
namespace {

// Matches the start of a record such as "2025-03-14 09:30:05,123 [ERROR] ". The rest of the line
// is compared separately, since only the time varies.
const std::regex LOG_LINE_START(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ERROR\] )");

// How a process ends on the signal: killed by it, or, where AddressSanitizer
// handles the fault signals itself, with its report's failure status.
std::function<bool(int)> ends_by(int signal) {
  // Gets the raw wait status from EXPECT_EXIT. The signal is captured by value because the
  // returned function outlives this call.
  return [signal](int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == signal;
#if defined(BW_UNDER_ASAN)
    // Covers the two fault signals only: SIGTERM and SIGABRT must kill the process under the
    // sanitizer as well.
    if (signal == SIGSEGV || signal == SIGBUS) return WIFEXITED(status) && WEXITSTATUS(status) != 0;
#endif
    return false;
  };
}

// A missing file reads as empty, so a test can expect "" whether or not the log was created, and a
// failed search prints a message instead of throwing.
std::string log_of(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? test::read_file(file) : std::string();
}

TEST(ExitReport, WriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  // The block runs in a child process, so ignoring SIGPIPE does not leak into other tests. Exit
  // code 3 means the pipe could not be made, 4 that the write did not fail with EPIPE; without the
  // ignore, SIGPIPE would kill the child before either.
  EXPECT_EXIT(
      {
        ignore_broken_pipes();
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(3);
        ::close(ends[0]);
        const bool failed = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
        std::_Exit(failed ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ExitReport, FatalSignalsLeaveOneLineAndStillEndTheProcess) {
  // The numbers in the expected lines are those of Linux.
  const struct {
    int signal;
    const char* line;
  } cases[] = {
      {SIGSEGV, "[ERROR] Test server ended by signal SIGSEGV (11).\n"},
      {SIGTERM, "[ERROR] Test server ended by signal SIGTERM (15).\n"},
      {SIGABRT, "[ERROR] Test server ended by signal SIGABRT (6).\n"},
      {SIGBUS, "[ERROR] Test server ended by signal SIGBUS (7).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::TempDir dir;
    const auto file = dir.path() / "app.log";
    // If the handler logged but let the process go on, the child would reach _Exit(0) and the
    // predicate would reject it. The parent reads the log afterwards through the same path.
    EXPECT_EXIT(
        {
          report_unexpected_exits(file, "Test server");
          std::raise(c.signal);
          std::_Exit(0);
        },
        ends_by(c.signal), "");
    const std::string text = log_of(file);
    EXPECT_TRUE(std::regex_search(text, LOG_LINE_START)) << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // A handler that ran again while the signal was being passed on would leave a second line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

TEST(ExitReport, ASignalIgnoredAtStartStaysIgnored) {
  test::TempDir dir;
  const auto file = dir.path() / "app.log";
  // The default action of SIGHUP ends the process, so a normal exit with code 0 shows that the
  // ignored state was kept.
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
        report_unexpected_exits(file, "Test server");
        std::raise(SIGHUP);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(log_of(file), "");
}

TEST(ExitReport, UncaughtFailuresAndTerminateAreNamed) {
  test::TempDir dir;
  const auto thrown = dir.path() / "thrown.log";
  // An exception that leaves a thread's function calls std::terminate, which aborts the process,
  // so join never returns. Reporting is set up on the main thread and must still cover this one.
  EXPECT_EXIT(
      {
        report_unexpected_exits(thrown, "Test server");
        std::thread([] { throw std::runtime_error("the disk went away"); }).join();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const std::string text = log_of(thrown);
  EXPECT_TRUE(std::regex_search(text, LOG_LINE_START)) << text;
  EXPECT_NE(text.find("[ERROR] Test server ended by an uncaught failure.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("the disk went away"), std::string::npos) << text;
  // The abort that follows raises SIGABRT, which the signal cases above do log. Here the failure
  // is already recorded, so the signal must add nothing.
  EXPECT_EQ(text.find("SIGABRT"), std::string::npos) << "one line per end: " << text;

  // With no exception in flight there is no message to report, so the wording differs. A second
  // file keeps the first child's record out of this check.
  const auto terminated = dir.path() / "terminated.log";
  EXPECT_EXIT(
      {
        report_unexpected_exits(terminated, "Test server");
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_NE(log_of(terminated).find("[ERROR] Test server ended: std::terminate was called.\n"), std::string::npos)
      << log_of(terminated);
}

}  // namespace
}  // namespace bw
