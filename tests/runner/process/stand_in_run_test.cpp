// Whole runs with the scripted stand-in worker: what the runner makes of its
// children's markers, exits, stop requests and connectivity.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fake_boards/fake_boards.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "runner_support.h"
#include "scan_support/scan_environment.h"
#include "storage/database.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// The markers are written as UTF-8 escapes and end in a space, so expected lines are built by
// plain concatenation. This one is two code points, the information sign and a variation selector,
// and an exact comparison fails if either is missing.
const std::string INFO = "\u2139\ufe0f ";
const std::string CROSS = "\u00d7 ";
const std::string CHECK = "\u2705 ";

// GoogleTest builds a new fixture object for each test, so no runner, script or output carries
// over through this member. Tests that loop over several cases create a local sandbox per case for
// the same reason.
class StandInRunTest : public ::testing::Test {
 protected:
  RunnerSandbox sandbox;
};

// The two children are put in a fixed order through files, so the sums seen are predictable.
// Greenhouse reports 3 of 10 and touches "a"; Lever waits for that file and then reports 5 of 20.
// The runner shows one sum, 3 + 5 = 8 of 10 + 20 = 30, which is 26.7 and rounds to 27%.
TEST_F(StandInRunTest, TwoScannersReportOneSumAndTheRunCompletes) {
  sandbox.enable_sources({"greenhouse", "lever"});
  // Waiting for "b" holds Greenhouse at 3 until the test has seen the first sum. Without it the
  // count could move on to 4 before the step with 8 of 30 was observed.
  sandbox.script("ats.greenhouse.scanner",
                 "record\nprint __APP_PROGRESS__ greenhouse 3 10\ntouch a\nwait_file b\n"
                 "print __APP_PROGRESS__ greenhouse 4 10\nwait_file go\n");
  sandbox.script("ats.lever.scanner",
                 "wait_file a\neprint some warning on standard error\nprint __APP_PROGRESS__ lever 5 20\n"
                 "wait_file go\n");
  JobSearchRunner& runner = sandbox.make_runner(RunnerSandbox::stand_in_settings());
  ASSERT_TRUE(runner.start());
  // One run at a time: while the first is active, a second search and a re-evaluation are both
  // refused with false.
  EXPECT_FALSE(runner.start());
  EXPECT_FALSE(runner.reevaluate_active());
  ASSERT_TRUE(sandbox.wait_for_step("Scanning \u2014 8 of 30 companies (27%)"));
  // Lets Greenhouse report 4 of 10. Its new marker replaces its old one, so the sum becomes 4 + 5
  // = 9 of 30, not 3 + 4 + 5.
  sandbox.touch("b");
  ASSERT_TRUE(sandbox.wait_for_step("Scanning \u2014 9 of 30 companies (30%)"));
  EXPECT_TRUE(runner.is_running());
  sandbox.touch("go");
  ASSERT_TRUE(sandbox.wait_until_idle());

  const auto status = sandbox.status();
  EXPECT_EQ(status["status"], "complete");
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["current_step"].is_null());
  EXPECT_TRUE(status["error"].is_null());
  const auto lines = sandbox.output();
  // An assertion, not an expectation, because the indexed reads below go up to lines[5]. The two
  // completion lines are looked up without an index: both scanners wait for the same "go" file and
  // may finish in either order.
  ASSERT_EQ(lines.size(), 6u) << status.dump();
  EXPECT_EQ(lines[0], INFO + "Searching Greenhouse, Lever.");
  EXPECT_TRUE(sandbox.has_line(CHECK + "Searching Greenhouse completed."));
  EXPECT_TRUE(sandbox.has_line(CHECK + "Searching Lever completed."));
  EXPECT_EQ(lines[3], INFO + "Beginning evaluation.");
  EXPECT_EQ(lines[4], INFO + "AI evaluation is not configured, so job evaluation was skipped.");
  EXPECT_EQ(lines[5], INFO + "AI evaluation is not configured, so preference learning was skipped.");
  // A completion time is stored for a completed search. The tests for stopped and failed runs, and
  // for a re-evaluation, expect this to stay empty.
  EXPECT_NE(sandbox.last_completed_at(), "");
  EXPECT_FALSE(std::filesystem::exists(runner.stop_file()));

  // The worker contract: command line, folder and environment.
  const std::string record = sandbox.record("ats.greenhouse.scanner");
  EXPECT_NE(record.find("arg --run-module\narg ats.greenhouse.scanner\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd " + sandbox.app_root().string() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("env APP_SCAN_STOP_FILE=" + runner.stop_file().string() + "\n"), std::string::npos);
  // The runner lives in this test process, so getpid() here gives the number that its stop file
  // name has to carry.
  EXPECT_NE(runner.stop_file().filename().string().find(".scan_stop_" + std::to_string(::getpid())), std::string::npos);
  // With these settings a provider name is handed to the child although nothing is configured. The
  // 0 in the next variable is what tells the two cases apart, and it agrees with the two "not
  // configured" lines in the output.
  EXPECT_NE(record.find("env APP_RUN_AI_PROVIDER=openai\n"), std::string::npos);
  EXPECT_NE(record.find("env APP_RUN_AI_CONFIGURED=0\n"), std::string::npos);
  EXPECT_EQ(record.find("env PATH=<unset>"), std::string::npos);  // the server's own environment too
}

// A scanner's last counts marker becomes its result line; the finished box
// sums every scanner, also one that gave up and one that failed.
TEST_F(StandInRunTest, CountsMarkersGiveTheResultLinesAndTheSum) {
  // The sources are enabled in an order that differs from the one expected in scan_counts, where
  // Ashby comes first, so the result cannot simply be following this list.
  sandbox.enable_sources({"greenhouse", "lever", "bamboohr", "ashby"});
  // Counts markers are running totals, not increments. The second one replaces the first, so the
  // result is 2 companies and 40 new jobs, not 3 and 43.
  sandbox.script("ats.greenhouse.scanner",
                 "print __APP_PROGRESS__ greenhouse 1 2\nprint __APP_SCAN_COUNTS__ greenhouse 1 3 1 0\n"
                 "print __APP_PROGRESS__ greenhouse 2 2\nprint __APP_SCAN_COUNTS__ greenhouse 2 40 28 0\n");
  // The second marker is malformed. It must neither wipe out nor alter the valid counts before it,
  // which still give Lever's result line.
  sandbox.script("ats.lever.scanner", "print __APP_SCAN_COUNTS__ lever 1 1 0 1\nprint __APP_SCAN_COUNTS__ lever x\n");
  sandbox.script("ats.bamboohr.scanner",
                 "print __APP_SCAN_COUNTS__ bamboohr 4 2 0 3\nprint __APP_PROVIDER_STOPPED__ bamboohr\n");
  sandbox.script("ats.ashby.scanner", "print __APP_SCAN_COUNTS__ ashby 5 0 0 0\nexit 1\n");
  JobSearchRunner& runner = sandbox.make_runner(RunnerSandbox::stand_in_settings());
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox.wait_until_idle());
  EXPECT_TRUE(sandbox.has_line(CHECK + "Greenhouse: 2 companies, 40 new jobs, 28 on hold, 0 errors"));
  EXPECT_TRUE(sandbox.has_line(CHECK + "Lever: 1 company, 1 new job, 0 on hold, 1 error"));
  EXPECT_TRUE(sandbox.has_line(INFO + "Bamboohr stopped processing for this search. Please try again later."));
  EXPECT_TRUE(sandbox.has_line(CROSS + "We couldn't search Ashby. We skipped it and continued."));
  // Markers are messages between child and runner, so none may show up in the lines meant for the
  // user. That includes Lever's malformed one, which could not be parsed.
  for (const auto& line : sandbox.output()) EXPECT_EQ(line.find("__APP_"), std::string::npos) << line;

  const RunStatus status = runner.status();
  EXPECT_EQ(status.status, "complete");
  ASSERT_EQ(status.scan_counts.size(), 4u);
  EXPECT_EQ(status.scan_counts[0].source, "ashby");  // registry order
  // Companies are 2 + 1 + 4 + 5 = 12, new jobs 40 + 1 + 2 + 0 = 43, on hold 28 from Greenhouse
  // alone, errors 0 + 1 + 3 + 0 = 4. Ashby's 5 companies count even though its process exited with
  // 1.
  EXPECT_EQ(shown_run(status).summary_text, "In all: 12 companies, 43 new jobs, 28 on hold, 4 errors.");
}

TEST_F(StandInRunTest, ProviderStoppedMarkerGivesItsLineInsteadOfCompleted) {
  sandbox.enable_sources({"bamboohr"});
  sandbox.script("ats.bamboohr.scanner",
                 "print __APP_PROGRESS__ bamboohr 1 4\nprint __APP_PROVIDER_STOPPED__ bamboohr\n");
  sandbox.make_runner(RunnerSandbox::stand_in_settings()).start();
  ASSERT_TRUE(sandbox.wait_until_idle());
  EXPECT_EQ(sandbox.status()["status"], "complete");
  EXPECT_TRUE(sandbox.has_line(INFO + "Bamboohr stopped processing for this search. Please try again later."));
  // The spelling differs on purpose between the two checks: the stopped line shows the marker's
  // token with a capital first letter, "Bamboohr", while this completed line would use the display
  // name "BambooHR".
  EXPECT_FALSE(sandbox.has_line(CHECK + "Searching BambooHR completed."));
}

// One failed scanner does not fail the run. The user gets a short line without the cause, and the
// exit detail goes to the log. An exit code of 130 is reported as a possible signal, 130 - 128 =
// 2, while a child really killed by a signal is reported as terminated by it.
TEST_F(StandInRunTest, FailedScannersAreSkippedWithTheirExitDetailLogged) {
  struct Case {
    const char* script;
    const char* detail;
  };
  const Case cases[] = {
      {"exit 3\n", "process exited with code 3"},
      {"exit 130\n", "process exited with code 130 (possible signal 2)"},
      {"signal 9\n", "process was terminated by signal 9"},
  };
  for (const auto& c : cases) {
    RunnerSandbox local;
    local.enable_sources({"greenhouse", "lever"});
    local.script("ats.greenhouse.scanner", c.script);
    local.script("ats.lever.scanner", "print __APP_PROGRESS__ lever 1 1\n");
    // Opened before start(), so that the records this run writes come after it.
    LogTail log(get_logger(LogChannel::SEARCH, "runner").file());
    local.make_runner(RunnerSandbox::stand_in_settings()).start();
    ASSERT_TRUE(local.wait_until_idle());
    EXPECT_EQ(local.status()["status"], "complete") << c.script;
    EXPECT_TRUE(local.has_line(CROSS + "We couldn't search Greenhouse. We skipped it and continued."));
    EXPECT_TRUE(local.has_line(CHECK + "Searching Lever completed."));
    EXPECT_TRUE(log.contains("Greenhouse scan failed: "));
    EXPECT_TRUE(
        log.contains("Searching Greenhouse could not be completed (" + std::string(c.detail) + "). Please try again."))
        << log.text();
  }
}

// Both children report 1 of 2 and then wait for the stop request, so the run stays in the scanning
// phase, at 2 of 4, until the test calls stop().
TEST_F(StandInRunTest, StopDuringScanningEndsStoppedWithoutEvaluation) {
  sandbox.enable_sources({"greenhouse", "lever"});
  for (const char* key : {"greenhouse", "lever"}) {
    sandbox.script(std::string("ats.") + key + ".scanner",
                   std::string("print __APP_PROGRESS__ ") + key + " 1 2\nwait_stop\n");
  }
  sandbox.script("evaluate_pending", "touch evaluated\n");
  RunnerSettings settings = RunnerSandbox::stand_in_settings();
  // The provider counts as configured here, so evaluation would otherwise run. That makes the
  // missing "evaluated" file below proof that the stop prevented it, not the lack of a provider.
  settings.capture_ai_provider = [] { return std::pair<std::string, bool>{"anthropic", true}; };
  JobSearchRunner& runner = sandbox.make_runner(settings);
  // With no run active there is nothing to stop, and the call reports that with false.
  EXPECT_FALSE(runner.stop());
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox.wait_for_step("Scanning \u2014 2 of 4 companies (50%)"));
  ASSERT_TRUE(runner.stop());
  ASSERT_TRUE(sandbox.wait_until_idle());
  const auto status = sandbox.status();
  EXPECT_EQ(status["status"], "stopped");
  EXPECT_TRUE(status["error"].is_null());
  EXPECT_TRUE(sandbox.has_line("\u26d4 Stop requested..."));
  EXPECT_EQ(sandbox.output().back(), INFO + "Job search stopped.");
  EXPECT_FALSE(sandbox.has_line(INFO + "Beginning evaluation."));
  EXPECT_FALSE(sandbox.exists("evaluated"));
  EXPECT_EQ(sandbox.last_completed_at(), "");
  EXPECT_FALSE(std::filesystem::exists(runner.stop_file()));
}

// C++ type names that must never reach a record's message line.
bool names_a_type(const std::string& line) {
  // The search is by substring and respects case. "Error:" with its colon also catches names that
  // end in it, such as "RuntimeError:", while the word "error" in an ordinary sentence passes.
  for (const char* name : {"std::", "bw::", "runtime_error", "exception", "Error:"}) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// A requested stop is a normal outcome, so it has to be logged as [INFO] with the same sentence
// the user sees, and with no trace. Both ways of starting a run are covered, since they log to
// different channels and use different sentences.
TEST_F(StandInRunTest, AStopIsLoggedAsInformationWithoutATypeName) {
  struct Case {
    bool reevaluation;
    const char* sentence;
  };
  const Case cases[] = {{false, "Job search stopped."}, {true, "Job re-evaluation stopped."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    RunnerSandbox local;
    local.enable_sources({"greenhouse"});
    local.script("ats.greenhouse.scanner", "print __APP_PROGRESS__ greenhouse 1 2\nwait_stop\n");
    local.script("evaluate_pending", "print __APP_PROGRESS__ ai 0 4\nwait_stop\n");
    RunnerSettings settings = RunnerSandbox::stand_in_settings();
    // Needed for the re-evaluation case: without a configured provider that run completes at once
    // and leaves nothing to stop.
    settings.capture_ai_provider = [] { return std::pair<std::string, bool>{"anthropic", true}; };
    JobSearchRunner& runner = local.make_runner(settings);
    LogTail search(get_logger(LogChannel::SEARCH, "runner").file());
    LogTail evaluation(get_logger(LogChannel::EVALUATION).file());
    ASSERT_TRUE(c.reevaluation ? runner.reevaluate_active() : runner.start());
    // Waiting for progress makes sure a child has started and reported before the stop is
    // requested.
    ASSERT_TRUE(local.wait_for_step(c.reevaluation ? "Evaluating jobs" : "Scanning"));
    ASSERT_TRUE(runner.stop());
    ASSERT_TRUE(local.wait_until_idle());
    EXPECT_EQ(local.status()["status"], "stopped");
    EXPECT_EQ(local.output().back(), INFO + c.sentence);

    const std::string text = (c.reevaluation ? evaluation : search).text();
    EXPECT_NE(text.find(std::string("[INFO] ") + c.sentence + "\n"), std::string::npos) << text;
    // Both logs are checked in both cases, so an error record that landed in the other channel
    // would be noticed too.
    for (const LogTail* log : {&search, &evaluation}) {
      const std::string all = log->text();
      EXPECT_EQ(all.find("[ERROR]"), std::string::npos) << all;
      EXPECT_EQ(all.find("Traceback"), std::string::npos) << all;
      EXPECT_FALSE(names_a_type(all)) << all;
    }
  }
}

TEST_F(StandInRunTest, FailureRecordsNameTheSentenceAndLeaveTheTypeToTheTrace) {
  sandbox.enable_sources({"greenhouse"});
  sandbox.script("ats.greenhouse.scanner", "exit 3\n");
  LogTail log(get_logger(LogChannel::SEARCH, "runner").file());
  sandbox.make_runner(RunnerSandbox::stand_in_settings()).start();
  ASSERT_TRUE(sandbox.wait_until_idle());
  const auto messages = log.messages();
  ASSERT_FALSE(messages.empty()) << log.text();
  // The type check covers the message lines and not the full text, because the trace that follows
  // a failure does name std::runtime_error.
  for (const auto& message : messages) EXPECT_FALSE(names_a_type(message)) << message;
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Greenhouse scan failed: Searching Greenhouse could not be completed (process exited with code "
                      "3). Please try again."),
            messages.end())
      << log.text();
  // The developer's trace follows on its own line.
  EXPECT_TRUE(log.contains("\nTraceback: std::runtime_error: Searching Greenhouse could not be completed"))
      << log.text();
}

TEST_F(StandInRunTest, ChildIgnoringTheStopFileIsTerminatedAfterTheGracePeriod) {
  sandbox.enable_sources({"greenhouse"});
  sandbox.script("ats.greenhouse.scanner", "print __APP_PROGRESS__ greenhouse 1 2\nhang\n");
  RunnerSettings settings = RunnerSandbox::stand_in_settings();
  settings.grace_period = std::chrono::milliseconds(10'000);  // the real one
  JobSearchRunner& runner = sandbox.make_runner(settings);
  LogTail log(get_logger(LogChannel::SEARCH, "runner").file());
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox.wait_for_step("Scanning"));
  // Taken before stop(), so the measured time covers the whole grace period.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(runner.stop());
  ASSERT_TRUE(sandbox.wait_until_idle(15s));
  const auto took = std::chrono::steady_clock::now() - asked;
  // The lower bound sits 100 ms under the 10 s grace period to allow for timing differences. The
  // upper bound leaves 2 s for ending the child and closing the run, and the 15 s wait above is
  // longer than both, so a late finish shows up as a failed bound.
  EXPECT_GE(took, 9900ms);
  EXPECT_LT(took, 12s);
  EXPECT_EQ(sandbox.status()["status"], "stopped");
  EXPECT_TRUE(log.contains("Scanner did not stop gracefully within 10.0 seconds; terminating it.")) << log.text();
}

// Greenhouse hangs and would keep the run open, so reaching idle shows that the runner ended it.
// Lever finishing its 2 of 2 does not save the run: it fails as a whole, evaluation is skipped and
// no completion time is stored.
TEST_F(StandInRunTest, LostConnectivityFailsTheRunWithTheInternetMessage) {
  sandbox.enable_sources({"greenhouse", "lever"});
  sandbox.script("ats.greenhouse.scanner", "print __APP_PROGRESS__ greenhouse 1 2\nhang\n");
  sandbox.script("ats.lever.scanner", "print __APP_PROGRESS__ lever 2 2\n");
  SilentListener silent(false);
  FakeBoards answering;
  RunnerSettings settings = RunnerSandbox::stand_in_settings();
  settings.network_check_urls = std::vector<std::string>{silent.url()};
  settings.probe_timeout = 0.3;
  JobSearchRunner& runner = sandbox.make_runner(settings);
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox.wait_until_idle());
  const auto status = sandbox.status();
  EXPECT_EQ(status["status"], "failed");
  const std::string message = "No internet connection is available. Please reconnect to the internet and try again.";
  EXPECT_EQ(status["error"], message);
  EXPECT_EQ(sandbox.output().back(), CROSS + message);
  EXPECT_FALSE(sandbox.has_line(INFO + "Beginning evaluation."));
  EXPECT_EQ(sandbox.last_completed_at(), "");

  // With an address that answers, the same children are left alone.
  RunnerSandbox reachable;
  reachable.enable_sources({"lever"});
  reachable.script("ats.lever.scanner", "sleep 300\nprint __APP_PROGRESS__ lever 2 2\n");
  // The silent address stays first in the list and an answering one follows. One answer is enough
  // to count as connected, so the silent one must not fail the run.
  settings.network_check_urls = std::vector<std::string>{silent.url(), answering.base_url() + "/anything"};
  reachable.make_runner(settings).start();
  ASSERT_TRUE(reachable.wait_until_idle());
  EXPECT_EQ(reachable.status()["status"], "complete");
}

// A failed evaluation does not stop the stage after it: preferences are still learned and reported
// as completed. The run nevertheless ends as failed, with its own error text, and stores no
// completion time.
TEST_F(StandInRunTest, EvaluationStagesRunInOrderAndAFailedOneFailsTheRun) {
  sandbox.enable_sources({"lever"});
  sandbox.script("ats.lever.scanner", "print __APP_PROGRESS__ lever 1 1\n");
  // Waiting for "go" keeps the child alive at 0 of 12 while the test reads the step. The exit code
  // of 1 afterwards is what makes the stage fail.
  sandbox.script("evaluate_pending", "record\nprint __APP_PROGRESS__ ai 0 12\nwait_file go\nexit 1\n");
  sandbox.script("learn_preferences", "touch learned\n");
  RunnerSettings settings = RunnerSandbox::stand_in_settings();
  settings.capture_ai_provider = [] { return std::pair<std::string, bool>{"anthropic", true}; };
  JobSearchRunner& runner = sandbox.make_runner(settings);
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox.wait_for_step("Evaluating jobs \u2014 0 of 12 AI evaluations (0%)"));
  EXPECT_EQ(sandbox.status()["current_step"], "Evaluating jobs \u2014 0 of 12 AI evaluations (0%)");
  sandbox.touch("go");
  ASSERT_TRUE(sandbox.wait_until_idle());
  const auto status = sandbox.status();
  EXPECT_EQ(status["status"], "failed");
  EXPECT_EQ(status["error"], "We couldn't finish the evaluation. Please try again.");
  EXPECT_TRUE(sandbox.has_line(CROSS + "Evaluating jobs failed. We skipped it and continued."));
  EXPECT_TRUE(sandbox.has_line(CHECK + "Learning preferences completed."));
  EXPECT_TRUE(sandbox.exists("learned"));
  EXPECT_EQ(sandbox.last_completed_at(), "");
  const std::string record = sandbox.record("evaluate_pending");
  EXPECT_NE(record.find("env APP_RUN_AI_PROVIDER=anthropic\n"), std::string::npos) << record;
  EXPECT_NE(record.find("env APP_RUN_AI_CONFIGURED=1\n"), std::string::npos);
}

TEST_F(StandInRunTest, ReevaluationWithoutProviderCompletesAtOnceAndRecordsNothing) {
  JobSearchRunner& runner = sandbox.make_runner(RunnerSandbox::stand_in_settings());
  const auto idle = sandbox.status();
  EXPECT_EQ(idle["status"], "idle");
  // Comparing the whole serialized text fixes the key order and the types as well as the values:
  // null, not an empty string, for the step and the error, and an empty array for the output.
  EXPECT_EQ(idle.dump(),
            R"({"running":false,"status":"idle","current_step":null,"error":null,"output":[],"job_count":0,)"
            R"("evaluated_count":0,"results_cleared":false})");
  ASSERT_TRUE(runner.reevaluate_active());
  ASSERT_TRUE(sandbox.wait_until_idle());
  EXPECT_EQ(sandbox.status()["status"], "complete");
  // The skip line is the whole output. A re-evaluation prints no opening line in this case, and it
  // leaves the time of the last completed search unset.
  EXPECT_EQ(sandbox.output(),
            std::vector<std::string>{INFO + "AI evaluation is not configured, so job re-evaluation was skipped."});
  EXPECT_EQ(sandbox.last_completed_at(), "");
}

// The user and the log get different texts: the status and the single output line carry the
// general message, while the actual cause, that no source is enabled, is found in the log.
TEST_F(StandInRunTest, NoEnabledSourceFailsWithTheGenericMessage) {
  sandbox.enable_sources({});
  LogTail log(get_logger(LogChannel::SEARCH, "runner").file());
  sandbox.make_runner(RunnerSandbox::stand_in_settings()).start();
  ASSERT_TRUE(sandbox.wait_until_idle());
  const std::string message =
      "We couldn't finish the job search. Some job websites may be unavailable. Please try again.";
  EXPECT_EQ(sandbox.status()["error"], message);
  EXPECT_EQ(sandbox.output(), std::vector<std::string>{CROSS + message});
  EXPECT_TRUE(log.contains("No job sources are enabled. Please enable at least one job source in Configuration."));
}

TEST_F(StandInRunTest, SixHundredResultLinesKeepTheLastFiveHundred) {
  sandbox.enable_sources({"greenhouse"});
  sandbox.script("ats.greenhouse.scanner", "printn 600 __APP_PROVIDER_STOPPED__ greenhouse\n");
  sandbox.make_runner(RunnerSandbox::stand_in_settings()).start();
  ASSERT_TRUE(sandbox.wait_until_idle());
  const auto lines = sandbox.output();
  // The 600 marker lines alone exceed the limit of 500. The oldest lines are dropped, so the front
  // is a Greenhouse line and no longer the opening "Searching" line, while the last line of the
  // run is still there.
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), INFO + "Greenhouse stopped processing for this search. Please try again later.");
  EXPECT_EQ(lines.back(), INFO + "AI evaluation is not configured, so preference learning was skipped.");
}

TEST_F(StandInRunTest, StopAndWaitEndsTheRunBeforeReturning) {
  sandbox.enable_sources({"greenhouse"});
  sandbox.script("ats.greenhouse.scanner", "print __APP_PROGRESS__ greenhouse 1 2\nwait_stop\n");
  JobSearchRunner& runner = sandbox.make_runner(RunnerSandbox::stand_in_settings());
  runner.stop_and_wait();  // nothing runs: returns at once
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox.wait_for_step("Scanning"));
  runner.stop_and_wait();
  // Checked without wait_until_idle(), because stop_and_wait() itself must not return before the
  // run has ended.
  EXPECT_FALSE(runner.is_running());
  EXPECT_EQ(sandbox.status()["status"], "stopped");
  // From here on the runner refuses new runs although it is idle, which the next line checks.
  EXPECT_TRUE(runner.begin_shutdown());
  EXPECT_FALSE(runner.start());
}

TEST_F(StandInRunTest, HoldWaitsForEveryChildAndKeepsRunsFromStartingUntilReleased) {
  sandbox.enable_sources({"greenhouse", "lever"});
  // One scanner writes out its pending work after the stop request; the
  // other ignores it and is terminated after the grace period.
  sandbox.script("ats.greenhouse.scanner",
                 "print __APP_PROGRESS__ greenhouse 1 2\nwait_stop\nsleep 200\ntouch finished\n");
  sandbox.script("ats.lever.scanner", "print __APP_PROGRESS__ lever 1 2\nhang\n");
  // The clock given to the runner stands still for the whole test. When the job count changes
  // between two status calls, that cannot be because this clock moved on and a kept value grew too
  // old.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  RunnerSettings settings = RunnerSandbox::stand_in_settings();
  settings.clock = [now] { return *now; };
  JobSearchRunner& runner = sandbox.make_runner(settings);
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox.wait_for_step("Scanning \u2014 2 of 4 companies"));
  {
    // The returned object is the hold itself: runs are refused for as long as it lives, and the
    // closing brace of this block releases it. It has to be kept in a variable, or the hold would
    // end with this statement.
    const auto hold = runner.stop_and_hold();
    EXPECT_FALSE(runner.is_running());
    // Greenhouse creates this file after it has seen the stop request and slept, so its presence
    // shows that the call waited for the child's last work.
    EXPECT_TRUE(sandbox.exists("finished"));
    const auto status = sandbox.status();
    EXPECT_EQ(status["status"], "stopped");
    // Reading the count before the insert gives the runner a 0 it could keep. The check after the
    // block then expects 1, which fails if that old value is shown.
    EXPECT_EQ(status["job_count"], 0);
    EXPECT_EQ(sandbox.output().back(), INFO + "Job search stopped.");
    EXPECT_FALSE(runner.start());
    EXPECT_FALSE(runner.reevaluate_active());
    // The two refused starts must leave the status of the stopped run as it was.
    EXPECT_EQ(sandbox.status()["status"], "stopped");
    // The holder's work changes the database; the cached count is not shown after it.
    with_unit_of_work([](UnitOfWork& uow) {
      uow.db().exec(
          "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, workplace_type, archived, "
          "discovered_at) VALUES ('lever', '1', 'T', 'C', 'c', 'https://x', 'remote', 0, '2026-01-01 00:00:00')");
    });
  }
  EXPECT_EQ(sandbox.status()["job_count"], 1);
  // New scripts that exit at once, since the earlier ones wait for a stop request or hang and
  // would keep this run from completing.
  sandbox.script("ats.greenhouse.scanner", "exit 0\n");
  sandbox.script("ats.lever.scanner", "exit 0\n");
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(sandbox.wait_until_idle());
  EXPECT_EQ(sandbox.status()["status"], "complete");
}

// The counts are the dashboard's kept headline counts: read again after any
// commit, however soon, and not before.
TEST_F(StandInRunTest, JobAndEvaluatedCountsFollowEveryCommit) {
  // The runner is created but not started: the counts have to follow the database even when no run
  // takes place.
  sandbox.make_runner(RunnerSandbox::stand_in_settings());
  EXPECT_EQ(sandbox.status()["job_count"], 0);
  with_unit_of_work([](UnitOfWork& uow) {
    uow.db().exec(
        "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, workplace_type, archived, "
        "discovered_at) VALUES ('lever', '1', 'T', 'C', 'c', 'https://x', 'remote', 0, '2026-01-01 00:00:00')");
  });
  EXPECT_EQ(sandbox.status()["job_count"], 1);
  EXPECT_EQ(sandbox.status()["evaluated_count"], 0);
  with_unit_of_work([](UnitOfWork& uow) {
    // Selecting from jobs supplies the id the database assigned, and the single job yields a
    // single evaluation. The evaluated count therefore rises to 1 while the job count stays at 1.
    uow.db().exec("INSERT INTO evaluations (job_id, state, score) SELECT id, 'active', 80 FROM jobs");
  });
  EXPECT_EQ(sandbox.status()["job_count"], 1);
  EXPECT_EQ(sandbox.status()["evaluated_count"], 1);
}

}  // namespace
}  // namespace bw::test
