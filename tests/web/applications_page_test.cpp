/*
 * Follows a job from its decision form to the applications list by sending requests straight to
 * the router, without a socket. A seeded job that gets an APPLY decision becomes an application;
 * the tests then move, undo, annotate, filter, remove or export it and compare the HTTP answer
 * with what the application store holds. Applications live apart from the job database, so several
 * tests change one side and check that the other stays as it was. The export test goes furthest,
 * handing both downloads to a separate Python process to be parsed.
 */
#include <cstdlib>
#include <fstream>

#include "dashboard_support.h"
#include "storage/applications.h"
#include "storage/decisions.h"
#include "support/process.h"
#include "web/views/applications_view.h"

namespace bw::web {
namespace {

namespace fs = std::filesystem;
using test_support::Seed;

class ApplicationsPage : public test_support::WebDbTest {
 protected:
  Response decide(std::int64_t job, const std::string& form) {
    return call("POST", "/job/" + std::to_string(job) + "/decision", form);
  }
  // A page view with its query string.
  Response get(const std::string& path) {
    // No HTTP server parses this request, so the query has to be split off and decoded into params
    // here; otherwise the filters would not reach the handler. Without a '?', find gives npos and
    // substr keeps the whole path.
    httplib::Request raw;
    raw.method = "GET";
    raw.path = path.substr(0, path.find('?'));
    if (path.find('?') != std::string::npos)
      httplib::detail::parse_query_text(path.substr(path.find('?') + 1), raw.params);
    return dispatch_request(router_, raw, context_);
  }
  std::vector<Application> applications() const { return ApplicationStore().list().applications; }
  static std::string header(const Response& r, const std::string& name) {
    for (const auto& [key, value] : r.headers) {
      if (key == name) return value;
    }
    return "";
  }
};

TEST_F(ApplicationsPage, AnApplyBecomesAnApplicationOnceAndAClearKeepsItUnlessAsked) {
  const std::int64_t job = seed({.title = "Platform Engineer", .company = "Initech", .score = 88});
  EXPECT_EQ(decide(job, "decision=APPLY").status, 302);
  EXPECT_EQ(decide(job, "decision=APPLY").status, 302);
  ASSERT_EQ(applications().size(), 1u);
  const Application a = applications().front();
  EXPECT_EQ(a.title, "Platform Engineer");
  EXPECT_EQ(a.company, "Initech");
  EXPECT_EQ(a.stage, STAGE_APPLIED);
  EXPECT_EQ(a.applied_on, format_calendar_date(local_date(now_utc())));
  // The repeated APPLY added neither a second application nor a second history entry.
  EXPECT_EQ(a.history.size(), 1u);

  // The job page shows the stage, and its clear asks first.
  const Response page = call("GET", "/job/" + std::to_string(job));
  EXPECT_NE(page.body.find("Your application: Applied"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"remove_application\""), std::string::npos);

  // A plain CLEAR withdraws the decision but leaves the application, and so does a change to SAVE.
  // The application goes once CLEAR carries remove_application=1.
  EXPECT_EQ(decide(job, "decision=CLEAR").status, 302);
  EXPECT_EQ(applications().size(), 1u);
  EXPECT_EQ(decide(job, "decision=SAVE").status, 302);
  EXPECT_EQ(applications().size(), 1u);
  EXPECT_EQ(decide(job, "decision=CLEAR&remove_application=1").status, 302);
  EXPECT_TRUE(applications().empty());
}

TEST_F(ApplicationsPage, AnApplicationSurvivesClearingTheJobDatabase) {
  const std::int64_t job = seed({.title = "Data Engineer"});
  decide(job, "decision=APPLY");
  const std::int64_t id = applications().front().id;
  ASSERT_EQ(call("POST", "/applications/" + std::to_string(id) + "/stage", "stage=interviewing&note=Panel").status,
            200);

  // The clear's confirmation says so.
  const std::string maintenance = call("GET", "/maintenance").body;
  EXPECT_NE(maintenance.find("<li>Your applications and their history, kept in a file of their own</li>"),
            std::string::npos);
  EXPECT_NE(maintenance.find("Your applications are not touched: they are kept in a file of their own."),
            std::string::npos);
  const Response cleared = call("POST", "/database/clear", "confirm=1");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  // Counting the rows shows that the clear really emptied the jobs table, without which the
  // surviving application would prove nothing.
  EXPECT_EQ(
      with_unit_of_work([](UnitOfWork& uow) { return uow.db().execAndGet("SELECT COUNT(*) FROM jobs").getInt(); }), 0);
  ASSERT_EQ(applications().size(), 1u);
  EXPECT_EQ(applications().front().stage, STAGE_INTERVIEWING);
  EXPECT_EQ(call("POST", "/database/initialize").status, 200);
  EXPECT_EQ(applications().size(), 1u);

  const Response page = call("GET", "/applications");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Data Engineer"), std::string::npos);
  // One application is counted twice here: the summary counts stages reached, so a move to
  // Interviewing does not take it out of "applied".
  EXPECT_NE(page.body.find("1 applied \u00b7 1 interviewing"), std::string::npos);
  // The job is gone from the job database, so nothing links to a reused row.
  EXPECT_EQ(page.body.find("href=\"/job/"), std::string::npos);
}

TEST_F(ApplicationsPage, MovesUndoAndRefusalsAnswerEachKindOfClient) {
  const std::int64_t job = seed({.title = "SRE"});
  decide(job, "decision=APPLY");
  const std::string base = "/applications/" + std::to_string(applications().front().id);

  const Response moved = call("POST", base + "/stage", "stage=offer&date=2020-01-02&note=Verbal");
  ASSERT_EQ(moved.status, 200) << moved.body;
  const json answer = json::parse(moved.body);
  EXPECT_EQ(answer["stage_label"], "Offer");
  EXPECT_EQ(answer["date"], "2020-01-02");
  const std::string change = std::to_string(answer["change_id"].get<std::int64_t>());

  struct Case {
    std::string path, form;
    int status;
    const char* error;
  };
  // These run in order against the same application, which stands at Offer throughout because
  // every case is refused. The first case depends on that: repeating the current stage is an
  // error, not a silent success.
  const Case cases[] = {
      {base + "/stage", "stage=offer", 400, "The application is already at Offer."},
      {base + "/stage", "stage=nope", 400, "Choose one of the stages."},
      {base + "/stage", "stage=rejected&date=tomorrow", 400, "Enter the date as YYYY-MM-DD."},
      {"/applications/999/stage", "stage=rejected", 404, "Application not found"},
      {base + "/undo", "change_id=1", 400, "Only the latest stage change can be undone."},
      {base + "/remove", "", 400, "Tick the box to confirm that the application and its history should be removed."},
      {base + "/details", "next_step=soon", 400, "Enter the next-step date as YYYY-MM-DD."},
  };
  for (const auto& c : cases) {
    const Response r = call("POST", c.path, c.form);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.form;
    EXPECT_EQ(json::parse(r.body)["error"], c.error) << c.path << " " << c.form;
  }
  // The undo names the id returned by the move to Offer. It is still accepted as the latest
  // change, so the refused requests above left no history entry behind.
  EXPECT_EQ(call("POST", base + "/undo", "change_id=" + change).status, 200);
  EXPECT_EQ(applications().front().stage, STAGE_APPLIED);

  // A browser's own post comes back to the list, with the filters and the Undo.
  httplib::Request raw;
  // Built by hand because the Accept header decides the answer: a client asking for HTML gets a
  // redirect where the calls above got JSON. return_q and return_stage come back in the target
  // address as q and stage.
  raw.method = "POST";
  raw.path = base + "/stage";
  raw.body = "stage=rejected&return_q=SRE&return_stage=rejected";
  raw.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  raw.headers.emplace("Accept", "text/html");
  const Response plain = dispatch_request(router_, raw, context_);
  EXPECT_EQ(plain.status, 302);
  const std::string location = header(plain, "Location");
  EXPECT_EQ(location.rfind("/applications?q=SRE&stage=rejected&done=", 0), 0u) << location;
  // A browser keeps the fragment to itself, so it is cut off before the redirect is followed; left
  // in, it would become part of the last query value.
  const Response back = get(location.substr(0, location.find('#')));
  EXPECT_NE(back.body.find("Moved \u201cSRE\u201d to Rejected."), std::string::npos);
  EXPECT_NE(back.body.find("/undo\" class=\"applications-undo-form\""), std::string::npos);
}

TEST_F(ApplicationsPage, SearchAndStageFilterNarrowTheGroups) {
  for (const char* title : {"Backend Engineer", "Frontend Engineer", "Designer"}) {
    decide(seed({.title = title}), "decision=APPLY");
  }
  const auto all = applications();
  // Found by title, so the test does not rely on the order of the list.
  const auto designer = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.title == "Designer"; });
  call("POST", "/applications/" + std::to_string(designer->id) + "/stage", "stage=rejected");

  struct Case {
    std::string query;
    std::vector<std::string> shown, hidden;
  };
  // Search ignores case and matches words separately: "front ENGINEER" finds "Frontend Engineer",
  // though that title does not contain the phrase as it stands. An unknown stage is ignored, so
  // applied and rejected entries both show.
  const Case cases[] = {
      {"", {"Backend Engineer", "Frontend Engineer", "Designer"}, {}},
      {"?q=engineer", {"Backend Engineer", "Frontend Engineer"}, {"Designer"}},
      {"?q=front+ENGINEER", {"Frontend Engineer"}, {"Backend Engineer", "Designer"}},
      {"?stage=rejected", {"Designer"}, {"Backend Engineer", "Frontend Engineer"}},
      {"?stage=bogus", {"Backend Engineer", "Designer"}, {}},
  };
  for (const auto& c : cases) {
    const std::string body = get("/applications" + c.query).body;
    // The surrounding "> and < make the title count only as the full text of an element, not as
    // part of a longer text or an attribute.
    for (const auto& title : c.shown) EXPECT_NE(body.find("\">" + title + "<"), std::string::npos) << c.query << title;
    for (const auto& title : c.hidden) EXPECT_EQ(body.find("\">" + title + "<"), std::string::npos) << c.query << title;
  }
  const std::string body = call("GET", "/applications").body;
  // The summary still counts the rejected application among the 3 applied, while the group's badge
  // counts the 2 that are at that stage now.
  EXPECT_NE(body.find("3 applied \u00b7 1 rejected"), std::string::npos);
  EXPECT_NE(body.find("id=\"stage-applied\" class=\"applications-group__title\">Applied <span class=\"badge\">2<"),
            std::string::npos);
}

TEST_F(ApplicationsPage, ADamagedFileIsSetAsideAndThePageSaysSo) {
  fs::create_directories(ApplicationStore::file().parent_path());
  test::write_file(ApplicationStore::file(), "scribbled over");
  const Response unreadable = call("GET", "/applications");
  EXPECT_NE(unreadable.body.find("Your applications file could not be read."), std::string::npos);
  // The export fails outright, as an empty download could be mistaken for having no applications.
  EXPECT_EQ(call("GET", "/applications/export.csv").status, 503);

  // Applying must still work with the damaged file in place: the old bytes end up unchanged in one
  // file set aside, and the new application is stored and listed.
  decide(seed({.title = "After the damage"}), "decision=APPLY");
  const auto aside = ApplicationStore::set_aside_files();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(aside.front()), "scribbled over");
  const Response page = call("GET", "/applications");
  // The line break and two spaces follow the page's markup, so reindenting that passage breaks
  // this check.
  EXPECT_NE(page.body.find("was set aside as\n  <code>" + aside.front().filename().string() + "</code>"),
            std::string::npos);
  EXPECT_NE(page.body.find("After the damage"), std::string::npos);
}

TEST_F(ApplicationsPage, NotesAreShownEscaped) {
  decide(seed({.title = "Writer"}), "decision=APPLY");
  const std::string id = std::to_string(applications().front().id);
  ASSERT_EQ(
      call("POST", "/applications/" + id + "/details", "notes=%3Cscript%3Ealert(1)%3C%2Fscript%3E&next_step=2030-01-05")
          .status,
      200);
  const std::string body = call("GET", "/applications").body;
  // The absence of the raw tag would also hold if the notes were not shown at all; the escaped
  // form in the next check proves that they are.
  EXPECT_EQ(body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(body.find("&lt;script&gt;alert(1)"), std::string::npos);
  EXPECT_NE(body.find("Next step <time datetime=\"2030-01-05\">"), std::string::npos);
}

// Python's csv module reads both downloads back field for field.
TEST_F(ApplicationsPage, ExportsAreRfc4180DownloadsThatReadBack) {
  // The title holds a comma, quotes and a line break, which a CSV field can carry only when
  // quoted. The company starts with '=', which a spreadsheet would take for a formula, so the
  // export is expected to put an apostrophe before it.
  const std::int64_t job =
      seed({.title = "Engineer, \"Core\"\nPlatform", .company = "=cmd|' /C calc'!A0", .score = 91});
  decide(job, "decision=APPLY");
  const std::string id = std::to_string(applications().front().id);
  call("POST", "/applications/" + id + "/stage", "stage=interviewing&date=2026-03-05&note=Met+Ana%2C+Bo");
  call("POST", "/applications/" + id + "/details", "notes=Line+one%0ALine+%22two%22");

  const Response apps = call("GET", "/applications/export.csv");
  const Response jobs = call("GET", "/jobs/export.csv");
  for (const Response* r : {&apps, &jobs}) {
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->content_type, "text/csv; charset=utf-8");
  }
  EXPECT_EQ(header(apps, "Content-Disposition"), "attachment; filename=\"applications.csv\"");
  EXPECT_EQ(header(jobs, "Content-Disposition"), "attachment; filename=\"jobs.csv\"");

  test::TempDir dir;
  test::write_file(dir / "applications.csv", apps.body);
  test::write_file(dir / "jobs.csv", jobs.body);
  // Opening with newline='' leaves line breaks to the csv module, so those inside quoted fields
  // arrive as written. DictReader takes the header row as keys, which is why the checks below go
  // by column name.
  const std::string script =
      "import csv, json, sys\n"
      "out = {}\n"
      "for name in ('applications', 'jobs'):\n"
      "    with open(sys.argv[1] + '/' + name + '.csv', newline='', encoding='utf-8') as f:\n"
      "        out[name] = list(csv.DictReader(f))\n"
      "print(json.dumps(out))\n";
  test::write_file(dir / "read.py", script);
  test::Process::Options options;
  options.args = {(dir / "read.py").string(), dir.path().string()};
  const auto result = test::run_process("/usr/bin/python3", options);
  // Stops here on failure, showing Python's error output, since parsing incomplete output as JSON
  // would only hide the cause.
  ASSERT_EQ(result.status, 0) << result.err;
  const json read = json::parse(result.out);
  ASSERT_EQ(read["applications"].size(), 1u);
  const json& a = read["applications"][0];
  EXPECT_EQ(a["Title"], "Engineer, \"Core\"\nPlatform");
  EXPECT_EQ(a["Company"], "'=cmd|' /C calc'!A0");
  EXPECT_EQ(a["Stage"], "Interviewing");
  EXPECT_EQ(a["Notes"], "Line one\nLine \"two\"");
  // One line per stage change, with the note after a colon if there is one. The first date is
  // taken from the "Applied on" cell because it depends on the day the test runs.
  EXPECT_EQ(a["Stage history"].get<std::string>(),
            a["Applied on"].get<std::string>() + " Applied\n2026-03-05 Interviewing: Met Ana, Bo");
  EXPECT_EQ(a["Posting ID"], applications().front().source_job_id);
  ASSERT_EQ(read["jobs"].size(), 1u);
  EXPECT_EQ(read["jobs"][0]["Title"], "Engineer, \"Core\"\nPlatform");
  EXPECT_EQ(read["jobs"][0]["Decision"], "Apply");
  EXPECT_EQ(read["jobs"][0]["Score"], "91");
}

}  // namespace
}  // namespace bw::web
