// The run page's endpoints through the request pipeline: the start checks in
// their order, the source switches, the recheck of stored jobs, re-evaluation
// and stop.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>

#include "ai/ai_provider.h"
#include "ai/credential_store.h"
#include "ats/registry.h"
#include "fake_boards/fake_boards.h"
#include "foundation/http.h"
#include "foundation/paths.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "web/server.h"
#include "web/setup_status.h"

namespace bw::web {
namespace {

using namespace std::chrono_literals;

// Satisfies each check that a start makes on the profile: current terms, a full location, a job
// title and a work country. Tests spoil one field of a fresh copy, so a refusal can be traced to
// that field.
ordered_json ready_profile() {
  auto profile = ordered_json::parse(test::read_file(test::source_app_dir() / "config" / "profile.default.json"));
  // Takes the constant instead of a fixed version, so raising the terms version does not turn
  // every ready profile into one with outdated terms.
  profile["terms"] = {{"accepted_version", CURRENT_TERMS_VERSION}, {"accepted_at", "2026-09-01T10:00:00+00:00"}};
  profile["candidate_location"] = {{"city", "Austin"}, {"state", "TX"}, {"country", "United States"}};
  profile["target_roles"] = {"Software Engineer"};
  profile["hard_constraints"]["allowed_countries"] = {"United States"};
  profile["hard_constraints"]["workplace_type"] = "remote";
  return profile;
}

// Every probe address answered by nothing.
void make_internet_unreachable() {
  json mapping = json::object();
  // One port on which nothing listens serves for all probe addresses. A connection to it on
  // loopback is refused at once, so the check fails quickly instead of running into a timeout. The
  // mapping holds for the whole process; tests that go on afterwards call
  // boards_.install_rewrites().
  const int dead = test::free_port();
  for (const auto& url : network_check_urls()) mapping[url] = "http://127.0.0.1:" + std::to_string(dead);
  http::override_process_rewrites_for_tests(http::EndpointRewrites(mapping));
}

RunnerSettings quick_runner_settings() {
  RunnerSettings settings;
  // /bin/true exits with status 0 at once, so a started run passes through its workers without
  // scanning anything and ends as complete.
  settings.worker_program = "/bin/true";
  // The runner itself gets no addresses to probe. The refusals for a missing connection in the
  // tests below come from remapping what network_check_urls() returns.
  settings.network_check_urls = std::vector<std::string>{};
  settings.monitor_poll = 20ms;
  // A fixed answer keeps runs independent of stored keys. With false in second place,
  // re-evaluation reports that AI evaluation is not configured.
  settings.capture_ai_provider = [] { return std::pair<std::string, bool>{"openai", false}; };
  return settings;
}

// Sets the running flag and nothing else: no worker stands behind it and the status stays idle. A
// test can therefore tell a runner that is merely busy from one that was really started.
struct BusyRunner : JobSearchRunner {
  BusyRunner() { running_ = true; }
};

// Drives the endpoints through dispatch_request without a socket. Each call builds a request and a
// context around the members below, while profile, résumé, source selection and database live in
// sandbox folders that are reset before each test. Board addresses lead to the fake boards, unless
// a test remaps them.
class RunPageTest : public ::testing::Test {
 public:
  RunPageTest() : runner_(quick_runner_settings()) {}

  void SetUp() override {
    // Pooled connections may still hold the previous test's database file, so they are closed
    // before the sandbox roots are reset; otherwise a later query could go on using the old file.
    close_idle_database_connections();
    test::reset_sandbox_roots();
    std::filesystem::create_directories(paths().DATA_CONFIG_DIR);
    boards_.install_rewrites();
  }
  void TearDown() override {
    // The run has to end first, since one still going could need the addresses and the database
    // connections that the next two lines take away.
    runner_.stop_and_wait();
    test::FakeBoards::remove_rewrites();
    close_idle_database_connections();
  }

  void write_profile(const ordered_json& profile) const {
    test::write_file(paths().PROFILE_FILE, profile.dump(2) + "\n");
  }
  void write_resume(const std::string& text) const { test::write_file(paths().RESUME_TEXT_FILE, text); }
  void create_database() const {
    setup_database();
    close_idle_database_connections();
  }
  // Writes every key of the registry as true or false, so the outcome does not hang on a default
  // for keys left out. With {"lever"}, lever is true and each other source is false.
  void save_sources(const std::set<std::string>& on) const {
    ordered_json settings = ordered_json::object();
    for (const auto& source : SOURCE_REGISTRY)
      settings[std::string(source.key)] = on.count(std::string(source.key)) > 0;
    save_source_config(settings);
  }
  // Reads the selection back through get_enabled_sources, so the checks see what was saved and not
  // what a response claims.
  std::set<std::string> enabled() const {
    std::set<std::string> keys;
    for (const auto& source : get_enabled_sources()) keys.emplace(source.key);
    return keys;
  }
  // Meets the profile, database and résumé checks of a start. The source selection is left to the
  // test.
  void ready() {
    write_profile(ready_profile());
    create_database();
    write_resume("Ten years of building software.");
  }

  // Makes the request that a browser's call would lead to and sends it through the same router as
  // the server's. A runner passed as the last argument replaces runner_ for this call only, which
  // lets a test show a prepared state.
  Response call(const std::string& method, const std::string& target, const std::string& form = {},
                JobSearchRunner* runner = nullptr) {
    httplib::Request raw;
    raw.method = method;
    const auto question = target.find('?');
    // Without a question mark, find gives npos and substr keeps the whole target. With one,
    // "/run?resume_required=1" becomes the path "/run" and the parameter resume_required with the
    // value 1.
    raw.path = target.substr(0, question);
    if (question != std::string::npos) {
      httplib::detail::parse_query_text(target.substr(question + 1), raw.params);
    }
    raw.body = form;
    if (!form.empty() || method == "POST") {
      // A POST gets the form type even when its body is empty, because that is how a form with no
      // box ticked arrives.
      raw.set_header("X-Bw-Form-Content-Type", "application/x-www-form-urlencoded");
    }
    AppContext context{47000, runner ? *runner : runner_, activity_, signer_, templates_, [] {}};
    return dispatch_request(router_, raw, context);
  }
  // Gives an empty string when the header is absent, so a missing redirect shows up as a failed
  // comparison and not as an exception.
  static std::string location(const Response& r) {
    for (const auto& [name, value] : r.headers) {
      if (name == "Location") return value;
    }
    return {};
  }

  // Declared before runner_ and therefore destroyed after it: the fake boards outlive a run that
  // is still winding down.
  test::FakeBoards boards_;
  JobSearchRunner runner_;
  ActivityClock activity_;
  ViewStateSigner signer_;
  // Initialised while the fixture is constructed, which is before SetUp resets the sandbox roots.
  // The template folder must be one that the reset leaves valid.
  TemplateEnvironment templates_{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  Router router_{all_routes()};
};

// The steps build on one another: each arrange clears the obstacle of the step before and leaves a
// later one, so the redirect names the first check that still fails. Lever is saved at the start
// while the forms speak of Greenhouse, so a selection stored by a refused start would show up in
// enabled().
TEST_F(RunPageTest, StartChecksRunInOrderAndOnlyAPassingStartSavesTheSelection) {
  save_sources({"lever"});
  struct Step {
    const char* what;
    std::function<void(RunPageTest&)> arrange;
    const char* form;
    const char* expected;
  };
  const Step steps[] = {
      {"terms before the database", [](RunPageTest& t) { t.write_profile(ordered_json::object()); },
       "source_greenhouse=on", "/run?terms_required=1"},
      {"database",
       [](RunPageTest& t) {
         // The profile holds accepted terms and nothing else. Résumé, location and titles are
         // missing as well, so the redirect to /maintenance shows that the database is checked
         // before them.
         auto profile = ordered_json::object();
         profile["terms"] = ready_profile()["terms"];
         t.write_profile(profile);
       },
       "source_greenhouse=on", "/maintenance"},
      {"resume", [](RunPageTest& t) { t.create_database(); }, "source_greenhouse=on", "/run?resume_required=1"},
      {"location",
       [](RunPageTest& t) {
         // From here on the résumé passes, padding included. The only fault left in the profile is
         // a city of two spaces, which has to count as missing.
         t.write_resume("  Ten years of building software.  ");
         auto profile = ready_profile();
         profile["candidate_location"]["city"] = "  ";
         t.write_profile(profile);
       },
       "source_greenhouse=on",
       "/run?run_error=Please%20complete%20your%20location%20and%20work-country%20settings%20before%20running%20a%"
       "20search.&run_error_target=location"},
      {"work countries",
       [](RunPageTest& t) {
         // An empty list of countries leads to the same message and target as a blank city, since
         // both are mended in the same part of the settings.
         auto profile = ready_profile();
         profile["hard_constraints"]["allowed_countries"] = json::array();
         t.write_profile(profile);
       },
       "source_greenhouse=on",
       "/run?run_error=Please%20complete%20your%20location%20and%20work-country%20settings%20before%20running%20a%"
       "20search.&run_error_target=location"},
      {"blank titles",
       [](RunPageTest& t) {
         auto profile = ready_profile();
         // The list has two entries but none with visible text. Counting entries would let it
         // through, so blank ones must not count as titles.
         profile["target_roles"] = {" ", ""};
         t.write_profile(profile);
       },
       "source_greenhouse=on",
       "/run?run_error=Please%20add%20at%20least%20one%20job%20title%20in%20Settings%20before%20running%20a%20search."
       "&run_error_target=target-roles"},
      {"no source", [](RunPageTest& t) { t.write_profile(ready_profile()); }, "source_greenhouse=off",
       "/run?run_error=Please%20select%20at%20least%20one%20job%20website%20to%20search."},
      {"internet", [](RunPageTest&) { make_internet_unreachable(); }, "source_greenhouse=on",
       "/run?run_error=No%20internet%20connection%20is%20available.%20Please%20reconnect%20to%20the%20internet%20and%"
       "20try%20again."},
  };
  for (const auto& step : steps) {
    step.arrange(*this);
    const Response r = call("POST", "/run-search", step.form);
    EXPECT_EQ(r.status, 302) << step.what;
    EXPECT_EQ(location(r), step.expected) << step.what;
    EXPECT_EQ(enabled(), std::set<std::string>{"lever"}) << step.what;
    // The full status is asked for only once a database exists. The first two steps run without
    // one and look at the bare running flag.
    if (database_is_initialized()) {
      EXPECT_EQ(runner_.get_status()["status"], "idle") << step.what;
    } else {
      EXPECT_FALSE(runner_.is_running()) << step.what;
    }
  }

  // The last step left the probe addresses pointing at a dead port. Putting the fake boards back
  // removes the final obstacle, and the next post passes all the checks.
  boards_.install_rewrites();
  const Response started = call("POST", "/run-search", "source_greenhouse=on&source_workable=on");
  EXPECT_EQ(location(started), "/run");
  // The form replaces the saved selection and does not add to it: Lever was on before, is not in
  // the form, and is off now.
  EXPECT_EQ(enabled(), (std::set<std::string>{"greenhouse", "workable"}));
  // The redirect comes while the run is still going in the background, so its final status can be
  // read only after the wait.
  ASSERT_TRUE(test::wait_for([&] { return !runner_.is_running(); }));
  EXPECT_EQ(runner_.get_status()["status"], "complete");
}

// Unlike a refused start, a post during a run still counts as a change of preferences: the sources
// of the form are saved although no second run begins.
TEST_F(RunPageTest, StartDuringARunSavesTheSelectionAndStartsNothing) {
  ready();
  save_sources({"lever"});
  BusyRunner busy;
  const Response r = call("POST", "/run-search", "source_ashby=on", &busy);
  EXPECT_EQ(location(r), "/run");
  EXPECT_EQ(enabled(), std::set<std::string>{"ashby"});
  // BusyRunner never touched its status, so anything but idle here would mean that a start had
  // gone through.
  EXPECT_EQ(busy.get_status()["status"], "idle");
}

// Browsers send no field for an unticked box. An empty form therefore has to mean that every
// source is off, not that nothing was to be changed.
TEST_F(RunPageTest, SavingSourcePreferencesWithoutFieldsTurnsEverySourceOff) {
  save_sources({"lever", "greenhouse"});
  const Response none = call("POST", "/save-source-preferences");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"ok": true})");
  EXPECT_TRUE(enabled().empty());
  // Only the value "on" switches a source on. source_lever=yes is present in the form and still
  // leaves Lever off.
  call("POST", "/save-source-preferences", "source_rippling=on&source_lever=yes");
  EXPECT_EQ(enabled(), std::set<std::string>{"rippling"});
}

// Clears one obstacle after another, as the start test does, but against a shorter list of checks.
// No profile is written anywhere in this test, so the last post can succeed only if the profile is
// not consulted for it.
TEST_F(RunPageTest, ReevaluationChecksDatabaseResumeAndInternet) {
  EXPECT_EQ(location(call("POST", "/reevaluate-jobs")), "/maintenance");
  create_database();
  EXPECT_EQ(location(call("POST", "/reevaluate-jobs")), "/run?resume_required=1");
  write_resume("Resume");
  make_internet_unreachable();
  EXPECT_EQ(location(call("POST", "/reevaluate-jobs")),
            "/run?run_error=No%20internet%20connection%20is%20available.%20Please%20reconnect%20to%20the%20internet%"
            "20and%20try%20again.");
  boards_.install_rewrites();
  // Terms, location and titles play no part.
  EXPECT_EQ(location(call("POST", "/reevaluate-jobs")), "/run");
  ASSERT_TRUE(test::wait_for([&] { return !runner_.is_running(); }));
  // The request is accepted and the run ends by itself. Its first output line tells the user why
  // no job was evaluated.
  EXPECT_EQ(runner_.get_status()["output"][0],
            "\u2139\ufe0f AI evaluation is not configured, so job re-evaluation was skipped.");
}

// Stopping while nothing runs is not an error: the answer is the usual redirect and the status
// stays idle.
TEST_F(RunPageTest, StopAndStatus) {
  ready();
  EXPECT_EQ(location(call("POST", "/stop-search")), "/run");
  const Response status = call("GET", "/run-search/status");
  EXPECT_EQ(status.status, 200);
  const auto body = json::parse(status.body);
  EXPECT_EQ(body["status"], "idle");
  EXPECT_EQ(body["job_count"], 0);
}

TEST_F(RunPageTest, PageShowsTheMessagesWithLinksToTheirSettings) {
  // Without a database the page sends the user to /maintenance, so this request has to come before
  // ready().
  EXPECT_EQ(location(call("GET", "/run")), "/maintenance");
  ready();
  save_sources({"lever"});
  const Response page = call("GET",
                             "/run?run_error=Please%20add%20at%20least%20one%20job%20title%20in%20Settings%20before%"
                             "20running%20a%20search.&run_error_target=target-roles");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Please add at least one job title in Settings before running a search."),
            std::string::npos);
  EXPECT_NE(page.body.find("href=\"/settings#job-titles\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"source_lever\" value=\"on\" checked"), std::string::npos);
  // The tag closing straight after value="on" is what shows that this box is not ticked, in
  // contrast to the Lever box above, where "checked" follows.
  EXPECT_NE(page.body.find("name=\"source_ashby\" value=\"on\">"), std::string::npos);
  EXPECT_NE(page.body.find("/static/run.js"), std::string::npos);

  const Response terms = call("GET", "/run?terms_required=1&run_error=%3Cscript%3E&run_error_target=location");
  EXPECT_NE(terms.body.find("href=\"/getting-started\""), std::string::npos);
  // The message is plain text from the query: %3Cscript%3E decodes to a script tag and must reach
  // the page escaped.
  EXPECT_NE(terms.body.find("&lt;script&gt;"), std::string::npos);
  // This also matches a bare script tag of the template's own, so the check holds only as long as
  // the page's scripts are loaded by tags with attributes.
  EXPECT_EQ(terms.body.find("<script>"), std::string::npos);
  EXPECT_NE(terms.body.find("href=\"/settings#location\""), std::string::npos);
  const Response resume = call("GET", "/run?resume_required=1");
  EXPECT_NE(resume.body.find("href=\"/settings#resume\""), std::string::npos);
}

// A runner held in one state, for drawing the page.
struct StagedRunner : JobSearchRunner {
  // Fills the runner's state directly where a run would have built it up. The lines go through
  // output_line_of, so the sign at the start of each line decides its kind, just as the page
  // expects to find it.
  StagedRunner(bool running, std::string status, std::optional<std::string> step, std::vector<std::string> lines,
               std::optional<std::string> error = std::nullopt, std::optional<std::int64_t> percent = std::nullopt) {
    running_ = running;
    status_ = std::move(status);
    current_step_ = std::move(step);
    current_percent_ = percent;
    for (const auto& line : lines) {
      output_.push_back(output_line_of(line));
      // Once set, the flag stays set for the lines that follow. A stop line and then an
      // information line still leave a stop requested.
      stop_requested_ = stop_requested_ || output_.back().kind == LineKind::STOP;
    }
    error_ = std::move(error);
  }
  // The flag was set without a worker behind it, so it is taken back before the base class is
  // destroyed.
  ~StagedRunner() override { running_ = false; }
};

TEST_F(RunPageTest, PageDrawsTheRunFromItsStatus) {
  ready();
  // The same line serves two cases. While the run goes on, it turns the button into a disabled
  // "Stopping…"; once the run is over, it is only one more line of output.
  const std::string stop_requested = "\u26d4 Stop requested...";
  struct Case {
    const char* name;
    bool running;
    std::string status;
    std::optional<std::string> step;
    std::vector<std::string> lines;
    std::optional<std::string> error;
    // Compared as plain pieces of the page's text, so a changed order of attributes in the
    // template fails here too. The absent list catches an element that is drawn in two states at
    // once.
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::optional<std::int64_t> percent = std::nullopt;  // the share the runner took from its counts
  };
  // The bar follows the percent value: 8 of 30 companies is 26.7 percent, given as 27, and appears
  // both in aria-valuenow and as text. With no value, or with 150, which no bar can show, the
  // waiting bar is drawn and aria-valuenow is left out.
  const std::vector<Case> cases = {
      {"idle",
       false,
       "idle",
       std::nullopt,
       {},
       std::nullopt,
       {"No search has run yet.", "id=\"run-state\" hidden", "id=\"run-done\" hidden", " hidden>Stop search<"},
       {"aria-valuenow"}},
      {"scanning with a share",
       true,
       "running",
       "Scanning \u2014 8 of 30 companies (27%) \u2014 About 2 minutes remaining",
       {"\u2139\ufe0f Searching Greenhouse, Lever.", "\u00d7 We couldn't search Lever. We skipped it and continued.",
        "<b>odd</b>"},
       std::nullopt,
       {"aria-valuenow=\"27\"", ">27%<", "run-line run-line--info", "run-line run-line--error",
        "<span class=\"run-line__text\">We couldn&apos;t search Lever.",
        "run-line--plain\"><span class=\"run-line__text\">&lt;b&gt;odd", "id=\"start-button\" disabled",
        ">Stop search<", "id=\"run-done\" hidden"},
       {"<b>odd</b>", "run-bar--waiting", "id=\"run-bar-row\" hidden"},
       27},
      {"a stage without counts",
       true,
       "running",
       "Evaluating jobs",
       {},
       std::nullopt,
       {"run-bar run-bar--waiting", ">Evaluating jobs<"},
       {"aria-valuenow"}},
      {"a share out of range",
       true,
       "running",
       "Scanning \u2014 1 of 2 companies (150%)",
       {},
       std::nullopt,
       {"run-bar--waiting"},
       {"aria-valuenow"},
       150},
      {"stopping",
       true,
       "running",
       "Scanning",
       {stop_requested},
       std::nullopt,
       {"disabled>Stopping\u2026<"},
       {">Stop search<"}},
      {"stopped",
       false,
       "stopped",
       std::nullopt,
       {stop_requested, "\u2139\ufe0f Job search stopped."},
       std::nullopt,
       {"The last run was stopped.", "run-state--stopped\" id=\"run-state\">Stopped<", "id=\"run-done\">",
        "id=\"run-bar-row\" hidden", "run-line run-line--stop"},
       {"aria-valuenow", "id=\"start-button\" disabled"}},
      {"failed",
       false,
       "failed",
       std::nullopt,
       {"\u00d7 No internet connection is available."},
       "No internet connection is available.",
       {"The last run failed.", "role=\"alert\">No internet connection is available.</div>", "id=\"run-done\">"},
       {"id=\"run-failure\" role=\"alert\" hidden"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagedRunner staged(c.running, c.status, c.step, c.lines, c.error, c.percent);
    const Response page = call("GET", "/run", {}, &staged);
    ASSERT_EQ(page.status, 200);
    for (const auto& text : c.present) EXPECT_NE(page.body.find(text), std::string::npos) << text;
    for (const auto& text : c.absent) EXPECT_EQ(page.body.find(text), std::string::npos) << text;
  }
}

// The finished box sums the scanners up and opens the "To decide" list the way
// the dashboard's own tabs do: a post of the filter.
TEST_F(RunPageTest, TheFinishedBoxSumsTheScansAndLinksToTheJobsToDecide) {
  ready();
  struct CountedRunner : StagedRunner {
    CountedRunner(bool running, std::string status)
        : StagedRunner(running, std::move(status), std::nullopt,
                       {"\u2705 Greenhouse: 52 companies, 40 new jobs, 28 on hold, 0 errors"}) {
      // The three numbers after the source are companies, new jobs and jobs on hold, and the last
      // is errors. Each scanner module has its own entry, so the page has to add them up.
      scan_counts_["ats.greenhouse.scanner"] = {"greenhouse", 52, 40, 28, 0};
      scan_counts_["ats.lever.scanner"] = {"lever", 1, 1, 0, 1};
    }
  };
  // 52 + 1 companies, 40 + 1 new jobs, 28 + 0 on hold and 0 + 1 errors, with "error" in the
  // singular for one. The output mentions Greenhouse alone, so these totals can come only from the
  // counts.
  const std::string sum = "In all: 53 companies, 41 new jobs, 28 on hold, 1 error.";
  // Contains the line break and the indentation of the template, so indenting the form differently
  // there means changing this text as well.
  const std::string to_decide =
      "<form method=\"post\" action=\"/dashboard/state\">\n            <input type=\"hidden\" name=\"filter\" "
      "value=\"to_decide\">";
  CountedRunner done(false, "complete");
  const Response page = call("GET", "/run", {}, &done);
  EXPECT_NE(page.body.find("id=\"run-summary\">" + sum + "</p>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find(to_decide), std::string::npos);
  EXPECT_NE(page.body.find(">Review the jobs to decide</button>"), std::string::npos);
  EXPECT_NE(page.body.find("Greenhouse: 52 companies, 40 new jobs, 28 on hold, 0 errors</span>"), std::string::npos);
  // The status answer carries the same sentence as the page, so a page that polls and one that is
  // loaded afresh agree.
  EXPECT_EQ(json::parse(call("GET", "/run-search/status", {}, &done).body)["summary_text"], sum);

  // The counts are the same, but they are not final while the run goes on. The summary must then
  // be empty and hidden.
  CountedRunner running(true, "running");
  const Response during = call("GET", "/run", {}, &running);
  EXPECT_NE(during.body.find("id=\"run-summary\" hidden></p>"), std::string::npos);

  // The list the form asks for is the one the dashboard shows next.
  const Response chosen = call("POST", "/dashboard/state", "filter=to_decide");
  EXPECT_EQ(chosen.status, 302);
  EXPECT_EQ(location(chosen), "/");
}

// The page cannot keep pointing to the dashboard once the found jobs are deleted. The change of
// text hangs on a mark kept by the runner, and it has to work for each of the three ways a run can
// end.
TEST_F(RunPageTest, AfterAClearTheDoneTextSaysTheJobsAreGone) {
  ready();
  const std::string cleared = "The saved jobs were cleared after this run. Start a new search to find jobs again.";
  for (const char* status : {"complete", "stopped", "failed"}) {
    SCOPED_TRACE(status);
    // A new runner in each round, so the mark left by the clear of the round before is not carried
    // over.
    StagedRunner staged(false, status, std::nullopt, {"\u2705 Found 3 jobs."});
    const Response before = call("GET", "/run", {}, &staged);
    EXPECT_EQ(before.body.find(cleared), std::string::npos);
    EXPECT_NE(before.body.find("on the dashboard.</p>"), std::string::npos);

    // The staged runner goes with this request too, because the clear is noted on the runner of
    // the request. Left out, the mark would land on runner_ and the page below would not change.
    ASSERT_EQ(call("POST", "/database/clear", {}, &staged).status, 200);
    const Response after = call("GET", "/run", {}, &staged);
    EXPECT_NE(after.body.find("<p id=\"run-done-text\">" + cleared + "</p>"), std::string::npos);
    EXPECT_EQ(after.body.find("on the dashboard.</p>"), std::string::npos);
    EXPECT_EQ(json::parse(call("GET", "/run-search/status", {}, &staged).body)["results_cleared"], true);
  }
  // A new run has results of its own again.
  runner_.mark_results_cleared();
  ASSERT_TRUE(runner_.start());
  // No result is needed here: even a run that is stopped straight away must have dropped the mark.
  runner_.stop_and_wait();
  EXPECT_EQ(runner_.get_status()["results_cleared"], false);
}

// Looks at the page without a key, with one and after its removal. The hint has to follow the
// store on each view, so a value remembered from an earlier view would fail the second or third
// check.
TEST_F(RunPageTest, TheReevaluationHintShowsOnlyWithoutAStoredKey) {
  ready();
  // Keeps the test away from the real key store of the machine. The checks are EXPECT and not
  // ASSERT, so the last line is reached after a failed check as well and takes the override away
  // before other tests run.
  override_credential_store_for_tests(std::make_shared<InMemoryCredentialStore>());
  const std::string hint = "Re-evaluation needs an AI provider";
  EXPECT_NE(call("GET", "/run").body.find(hint), std::string::npos);
  save_api_key("openai", "sk-0123456789abcdefghijklmnop");
  EXPECT_EQ(call("GET", "/run").body.find(hint), std::string::npos);
  remove_api_key("openai");
  EXPECT_NE(call("GET", "/run").body.find(hint), std::string::npos);
  override_credential_store_for_tests(nullptr);
}

// ---- Recheck ---------------------------------------------------------------

Job remote_job(const std::string& id, const std::string& country) {
  // The jobs differ only in id and country, and the rest fits ready_profile(). Whether a recheck
  // holds one of them is thus decided by allowed_countries alone.
  Job job;
  job.source = "lever";
  job.source_job_id = id;
  job.title = "Senior Software Engineer";
  job.company = "Acme";
  job.company_id = "00000000-0000-4000-8000-000000000001";
  job.url = "https://jobs.lever.co/acme/" + id;
  job.location = "Remote - " + country;
  job.workplace_type = "remote";
  job.job_type = "full-time";
  job.description = "<p>Build it.</p>";
  return job;
}

// Rechecks four jobs under three profiles: first wider, then narrower, then the one of the start.
// Undecided jobs have to follow the profile in both directions, while the job with a user decision
// keeps its state and its decision throughout, even when its country is allowed.
TEST_F(RunPageTest, RecheckReleasesAndHoldsUndecidedJobsAndNeverTouchesDecidedOnes) {
  ready();
  const auto germany = save_job(remote_job("de-1", "Germany")).job;
  // Deliberately left without an evaluation. A recheck may put such a job on hold but must not
  // invent an active evaluation for it.
  const auto germany_new = save_job(remote_job("de-2", "Germany")).job;
  const auto germany_decided = save_job(remote_job("de-3", "Germany")).job;
  const auto us = save_job(remote_job("us-1", "United States")).job;
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    save_quarantine_evaluation(uow, germany, {"Location not allowed"});
    // The returned evaluation is changed and stored again, which leaves this job both on hold and
    // decided by the user.
    Evaluation decided = save_quarantine_evaluation(uow, germany_decided, {"Location not allowed"});
    decided.user_decision = "PASS";
    store_evaluation(uow, decided);
    EvaluationResult scored;
    scored.score = 88;
    scored.recommendation = "STRONG FIT";
    save_evaluation(uow, us, scored);
  });
  // Opens its own unit of work at each call and so reads what the recheck has stored. The result
  // is empty for a job that has no evaluation.
  const auto evaluation = [](const Job& job) {
    return with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, *job.id); });
  };

  // Widening: Germany is allowed now.
  auto wide = ready_profile();
  wide["hard_constraints"]["allowed_countries"] = {"United States", "Germany"};
  write_profile(wide);
  EXPECT_EQ(location(call("POST", "/recheck-jobs")), "/");
  auto released = evaluation(germany);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->state, EvaluationState::ACTIVE);
  EXPECT_FALSE(released->hard_filter_reason);
  // The job was held before it was ever rated, so its release must leave the score empty.
  EXPECT_FALSE(released->score);
  EXPECT_FALSE(evaluation(germany_new));  // waits for evaluation as before
  EXPECT_EQ(evaluation(germany_decided)->state, EvaluationState::QUARANTINE);
  EXPECT_EQ(evaluation(germany_decided)->user_decision, "PASS");
  // The United States are still on the list, so a recheck that changes nothing for a job must
  // leave its score alone.
  EXPECT_EQ(evaluation(us)->score, 88);

  // Narrowing: only Germany.
  auto narrow = ready_profile();
  narrow["hard_constraints"]["allowed_countries"] = {"Germany"};
  write_profile(narrow);
  EXPECT_EQ(location(call("POST", "/recheck-jobs")), "/");
  const auto held = evaluation(us);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->state, EvaluationState::QUARANTINE);
  // The 88 and the recommendation go when the job is put on hold, so a later release does not
  // bring back an old rating.
  EXPECT_FALSE(held->score);
  EXPECT_FALSE(held->ai_recommendation);
  ASSERT_TRUE(held->hard_filter_reason);
  // The reason is stored as a list in text form, hence the opening bracket. The ASSERT before it
  // guards the access to the optional value.
  EXPECT_EQ(held->hard_filter_reason->front(), '[');
  EXPECT_EQ(evaluation(germany)->state, EvaluationState::ACTIVE);
  EXPECT_FALSE(evaluation(germany_new));
  EXPECT_EQ(evaluation(germany_decided)->user_decision, "PASS");
  EXPECT_EQ(evaluation(germany_decided)->state, EvaluationState::QUARANTINE);

  // Back to the United States only: the undecided job without evaluation is held.
  write_profile(ready_profile());
  call("POST", "/recheck-jobs");
  const auto new_held = evaluation(germany_new);
  // For a job without an evaluation, a hold creates one. The two rechecks before allowed Germany
  // and so left it without.
  ASSERT_TRUE(new_held);
  EXPECT_EQ(new_held->state, EvaluationState::QUARANTINE);
  EXPECT_EQ(evaluation(germany_decided)->user_decision, "PASS");
}

}  // namespace
}  // namespace bw::web
