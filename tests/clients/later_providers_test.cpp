// Workday, SmartRecruiters and Personio: their board URLs and their clients
// against the fake job-board server.
#include <gtest/gtest.h>

#include <chrono>

#include "ats/board_urls.h"
#include "ats/common/client.h"
#include "ats/common/client_table.h"
#include "ats/personio/client.h"
#include "ats/smartrecruiters/client.h"
#include "ats/workday/client.h"
#include "fake_boards.h"

namespace bw::ats {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeBoards;
using test::FakeReply;

// Checks three things in turn: URL tables run straight through the parsers, a Personio feed parsed
// from a string, and the clients talking to a local server. The client tests share a fixture that
// owns the server and replaces the process-wide clock, sleeper and timeouts, so pacing is measured
// in simulated time. A typical test installs replies, calls a client, then inspects both the
// returned JSON and the requests the server recorded. Because the replaced hooks are global and
// point into the fixture, they must be removed before it is destroyed.
TEST(LaterBoardUrls, AcceptedFormsAreWrittenBack) {
  struct Case {
    std::string type, url, written;
  };
  // Host names come back in lower case, while the site or company keeps its case. Language pieces,
  // queries and everything after the board are dropped, so every spelling of a board ends in one
  // string. For Personio the older looking acme-jobs.personio.de form turns into
  // acme.jobs.personio.de, but the top-level domain stays as given.
  const std::vector<Case> cases{
      {"workday", "https://Globex.WD3.myworkdayjobs.com/en-US/Globex_Careers/jobs?locations=ab12",
       "https://globex.wd3.myworkdayjobs.com/Globex_Careers"},
      {"workday", "https://globex.wd3.myworkdayjobs.com/de-DE/Globex_Careers/job/London/X_R-0045512-1/apply",
       "https://globex.wd3.myworkdayjobs.com/Globex_Careers"},
      {"workday", "https://globex.wd3.myworkdayjobs.com/wday/cxs/globex/Globex_Careers/jobs",
       "https://globex.wd3.myworkdayjobs.com/Globex_Careers"},
      {"workday", "https://wd5.myworkdaysite.com/en-US/recruiting/globex/Globex_Careers/job/X_R-1",
       "https://wd5.myworkdaysite.com/recruiting/globex/Globex_Careers"},
      {"workday", "https://wd5.myworkdaysite.com/recruiting/globex/fr-FR/Globex_Careers",
       "https://wd5.myworkdaysite.com/recruiting/globex/Globex_Careers"},
      {"workday", "https://acme-corp.wd103.myworkdayjobs.com/2/details/X",
       "https://acme-corp.wd103.myworkdayjobs.com/2"},
      {"smartrecruiters", "https://careers.smartrecruiters.com/AcmeGroup?search=data",
       "https://jobs.smartrecruiters.com/AcmeGroup"},
      {"smartrecruiters", "https://jobs.smartrecruiters.com/AcmeGroup/744000161158698-senior-data-engineer?oga=true",
       "https://jobs.smartrecruiters.com/AcmeGroup"},
      {"smartrecruiters", "https://jobs.smartrecruiters.com/ni/AcmeGroup/1f6eb995-aaaa",
       "https://jobs.smartrecruiters.com/AcmeGroup"},
      {"smartrecruiters", "https://jobs.smartrecruiters.com/oneclick-ui/company/AcmeGroup/publication/1f6eb995-aaaa",
       "https://jobs.smartrecruiters.com/AcmeGroup"},
      {"smartrecruiters", "https://api.smartrecruiters.com/v1/companies/AcmeGroup/postings",
       "https://jobs.smartrecruiters.com/AcmeGroup"},
      {"personio", "https://ACME.jobs.personio.de/jobs?language=en", "https://acme.jobs.personio.de"},
      {"personio", "https://acme-jobs.personio.de/job/1784203", "https://acme.jobs.personio.de"},
      {"personio", "https://acme.jobs.personio.com/job/1784203", "https://acme.jobs.personio.com"},
      {"personio", "https://1komma5grad.jobs.personio.nl/xml", "https://1komma5grad.jobs.personio.nl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_back_board_url(c.type, c.url), c.written) << c.url;
    // Feeding the result back in must change nothing; otherwise a stored URL would drift, or stop
    // matching itself, each time it was read again.
    EXPECT_EQ(written_back_board_url(c.type, c.written), c.written) << "written-back form is a fixed point";
  }
  // The site may be a single digit, so a short numeric piece must not be skipped as if it were a
  // prefix.
  const auto board = parse_workday_url("https://acme-corp.wd103.myworkdayjobs.com/2");
  ASSERT_TRUE(board);
  EXPECT_EQ(workday_board_key(*board), "wd103/acme-corp/2");
  // The order matters: the client asks with the first form and moves on to the next only when
  // refused. A hyphen in the host name therefore yields two candidates, the underscore form first.
  EXPECT_EQ(workday_api_tenants(*board), (std::vector<std::string>{"acme_corp", "acme-corp"}));
}

TEST(LaterBoardUrls, RefusedForms) {
  // Each URL lacks something needed to name a board or sits on a foreign host. For Workday, a
  // language alone leaves no site, a path starting with "job" has none before it, and a host
  // without the wd number is not accepted. For Personio, exactly one label must stand before
  // jobs.personio.de, so both none and two are refused.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"workday", "https://globex.wd3.myworkdayjobs.com/en-US"},
      {"workday", "https://globex.wd3.myworkdayjobs.com/job/London/X_R-1"},
      {"workday", "https://globex.myworkdayjobs.com/Careers"},
      {"workday", "https://globex.wd3.myworkdayjobs.com/wday/cxs/globex"},
      {"workday", "https://careers.globex.com/Globex_Careers"},
      {"workday", "https://wd5.myworkdaysite.com/globex/Globex_Careers"},
      {"smartrecruiters", "https://jobs.smartrecruiters.com/ni"},
      {"smartrecruiters", "https://jobs.smartrecruiters.com/"},
      {"smartrecruiters", "https://jobs.smartrecruiters.com/oneclick-ui"},
      {"smartrecruiters", "https://api.smartrecruiters.com/v2/AcmeGroup"},
      {"smartrecruiters", "https://example.com/AcmeGroup"},
      {"personio", "https://acme.personio.de/"},
      {"personio", "https://jobs.personio.de/"},
      {"personio", "https://eu.acme.jobs.personio.de/"},
      {"personio", "https://careers.acme.com/"},
  };
  for (const auto& [type, url] : refused) EXPECT_EQ(written_back_board_url(type, url), std::nullopt) << url;
}

TEST(PersonioFeed, ReadsTextCdataOfficesAndNeverExpandsEntities) {
  // The sample packs the awkward cases into one feed: padding around an id, CDATA, an empty
  // office, a second office after the first, bare text where a list is expected, an external and
  // an internal entity, and a repeated id.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE workzag-jobs [
  <!ENTITY secret SYSTEM "file:///etc/passwd">
  <!ENTITY word "expanded">
]>
<workzag-jobs>
  <position>
    <id> 1784203 </id>
    <name><![CDATA[Backend & <Ops>]]></name>
    <office>Hamburg &amp; Remote</office>
    <additionalOffices><office>Berlin</office><office></office><office>Köln</office></additionalOffices>
    <department>&secret;&word;</department>
    <jobDescriptions>
      <jobDescription><name>Tasks</name><value><![CDATA[<p>A &amp; B</p>]]></value></jobDescription>
    </jobDescriptions>
    <office>ignored second office</office>
  </position>
  <position><id>1784204</id><additionalOffices>Münster</additionalOffices></position>
  <position><id>1784203</id><name>repeat</name></position>
</workzag-jobs>)";
  const json positions = personio::_read_personio_feed(xml);
  // Three position elements give two results, because the third repeats id 1784203. The first one
  // wins, as the name checked below is not "repeat".
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0]["id"], "1784203");
  EXPECT_EQ(positions[0]["name"], "Backend & <Ops>");
  // The later office element of the same position must not overwrite this one, nor may the offices
  // nested in additionalOffices.
  EXPECT_EQ(positions[0]["office"], "Hamburg & Remote");
  // The empty office between the two cities is left out instead of becoming an empty string.
  EXPECT_EQ(positions[0]["additionalOffices"], json({"Berlin", "Köln"}));
  // Inside CDATA nothing is unescaped, so "&amp;" survives here as HTML, whereas the same escape
  // in the plain office element above became "&".
  EXPECT_EQ(positions[0]["jobDescriptions"], json::parse(R"([{"name":"Tasks","value":"<p>A &amp; B</p>"}])"));
  const std::string department = positions[0]["department"];
  // An expanded external entity would bring in the password file, which on Unix systems normally
  // holds a "root:" entry. The next check covers the internal entity in the same way.
  EXPECT_EQ(department.find("root:"), std::string::npos);
  EXPECT_EQ(department.find("expanded"), std::string::npos);
  // Text placed directly in additionalOffices, with no office child, counts as a list of one.
  EXPECT_EQ(positions[1]["additionalOffices"], json({"Münster"}));

  // The declared encoding is honoured.
  const json latin = personio::_read_personio_feed(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><workzag-jobs><position><id>1</id><office>M\xfcnster</office>"
      "</position></workzag-jobs>");
  // Byte FC is "ü" in ISO-8859-1 but invalid on its own in UTF-8, so this passes only if the text
  // was converted on the way into the JSON.
  EXPECT_EQ(latin[0]["office"], "Münster");

  // A well-formed page with the wrong root, a truncated feed and text that is not XML must each
  // raise an error. An empty list would look like a board that has no openings.
  for (const std::string bad : {"<html><body>Not found</body></html>", "<workzag-jobs><position>", "{}"}) {
    EXPECT_THROW(personio::_read_personio_feed(bad), http::DataError) << bad;
  }
}

// GoogleTest builds a new fixture for each test, so the server's records and the simulated time
// start over, while the hooks installed in SetUp are global and need undoing.
class LaterClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.serve_fixtures();
    server.install_rewrites();
    // A detail request relies on what an earlier list request found out, so remembered Workday
    // state is cleared to keep one test from steering the next.
    workday::reset_for_tests();
    set_timeouts_for_tests(std::make_pair(std::chrono::milliseconds(500), std::chrono::milliseconds(2000)));
    set_steady_clock_for_tests([this] { return now; });
    // Sleeping only moves the simulated clock forward by the requested time. A client that waits
    // and then reads the clock sees the wait as over, and the test takes no real time.
    set_sleeper_for_tests([this](double seconds) {
      waits.push_back(seconds);
      // The cast cuts off any fraction of a clock tick, so a simulated wait can end slightly short
      // of the requested seconds. Interval checks need a small tolerance.
      now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    });
  }
  // The clock and sleeper lambdas hold a pointer to this fixture, so leaving them installed would
  // let later calls use a destroyed object. Connections are closed while the server still exists,
  // since members are destroyed only after TearDown.
  void TearDown() override {
    close_connections_for_tests();
    set_sleeper_for_tests({});
    set_steady_clock_for_tests({});
    set_timeouts_for_tests(std::nullopt);
    FakeBoards::remove_rewrites();
  }
  // Returns the offset of each recorded list request in the order the server reports them. A body
  // that is not JSON or has no offset throws and fails the test.
  std::vector<long long> offsets(const std::string& path) const {
    std::vector<long long> out;
    for (const auto& request : server.requests_to(path)) out.push_back(json::parse(request.body).at("offset"));
    return out;
  }

  FakeBoards server;
  // The interval test repeats this starting point as its origin, so the two values must change
  // together.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::vector<double> waits;
};

std::vector<json> workday_postings(int count) {
  std::vector<json> postings;
  for (int i = 0; i < count; ++i) postings.push_back(test::workday_posting_fixture(i));
  return postings;
}

TEST_F(LaterClientTest, WorkdayPagesByTheFirstTotalUpToTheCap) {
  const auto board = *parse_workday_url("https://globex.wd3.myworkdayjobs.com/Careers");
  const std::string path = FakeBoards::workday_jobs("globex.wd3", "globex", "Careers");
  struct Case {
    int postings;
    std::vector<long long> offsets;
    std::size_t kept;
  };
  // The cap expressed as offsets: 100 pages of 20, from 0 to 1980, which is 2000 postings.
  std::vector<long long> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(20LL * i);
  // 57 postings need a third, partly filled page. 40 fill two pages exactly, and the known total
  // saves a request for an empty third one. 2300 would need 115 pages, but the walk ends after 100
  // with 2000 kept.
  for (const auto& c : {Case{57, {0, 20, 40}, 57}, Case{40, {0, 20}, 40}, Case{2300, hundred, 2000}}) {
    // Without this, the offsets of the previous case would be counted in with the current ones.
    server.clear_requests();
    server.serve_workday_site("globex.wd3", "globex", "Careers", workday_postings(c.postings));
    EXPECT_EQ(workday::get_jobs(board).size(), c.kept) << c.postings;
    EXPECT_EQ(offsets(path), c.offsets) << c.postings;
  }
  const auto first = server.requests_to(path).front();
  EXPECT_EQ(first.method, "POST");
  // The body is compared as text, so key order counts too; nlohmann::json writes object keys in
  // sorted order by default.
  EXPECT_EQ(first.body, R"({"appliedFacets":{},"limit":20,"offset":0,"searchText":""})");
  EXPECT_EQ(first.header("content-type"), "application/json");
  EXPECT_EQ(first.header("accept"), "application/json");
}

TEST_F(LaterClientTest, WorkdayStopsOnAWrappedPageAndKeepsEachPathOnce) {
  const auto board = *parse_workday_url("https://globex.wd3.myworkdayjobs.com/Careers");
  const std::string path = FakeBoards::workday_jobs("globex.wd3", "globex", "Careers");
  auto postings = workday_postings(40);
  postings[21] = postings[3];  // one posting listed twice
  postings[22] = "not an object";
  // Without a total the walk goes on until a page brings nothing new: the
  // site wraps around to its first page.
  json unknown_total = json::array();
  for (int i = 0; i < 20; ++i) unknown_total.push_back(postings[static_cast<std::size_t>(i)]);
  json second = json::array();
  for (int i = 20; i < 40; ++i) second.push_back(postings[static_cast<std::size_t>(i)]);
  // A total of 0 next to a page full of postings is taken as unknown, not as an empty board. The
  // third reply repeats the first page to imitate the wrap.
  server.replies(path, {FakeReply::json({{"total", 0}, {"jobPostings", unknown_total}}),
                        FakeReply::json({{"total", 0}, {"jobPostings", second}}),
                        FakeReply::json({{"total", 0}, {"jobPostings", unknown_total}})});
  const json jobs = workday::get_jobs(board);
  // Of 40 entries, the repeat of number 3 and the one that is not an object drop out, leaving 38.
  // The wrapped page adds none.
  EXPECT_EQ(jobs.size(), 38u);
  // The request at 40 is the one that discovers the wrap; nothing is asked at 60.
  EXPECT_EQ(offsets(path), (std::vector<long long>{0, 20, 40}));
}

TEST_F(LaterClientTest, WorkdayTriesTheUnderscoreTenantFirstAndDetailsUseTheFormThatAnswered) {
  const auto board = *parse_workday_url("https://acme-corp.wd5.myworkdayjobs.com/External");
  // A 422 on the underscore form means "try the next tenant", so this reply must not surface as an
  // error while the hyphen form is still untried.
  server.reply(FakeBoards::workday_jobs("acme-corp.wd5", "acme_corp", "External"),
               FakeReply::json({{"errorCode", "HTTP_422"}}, 422));
  server.serve_workday_site("acme-corp.wd5", "acme-corp", "External", workday_postings(3));
  const json jobs = workday::get_jobs(board);
  ASSERT_EQ(jobs.size(), 3u);
  // One request for each form shows that the refusal is not retried before moving on.
  EXPECT_EQ(server.request_count(FakeBoards::workday_jobs("acme-corp.wd5", "acme_corp", "External")), 1u);
  EXPECT_EQ(server.request_count(FakeBoards::workday_jobs("acme-corp.wd5", "acme-corp", "External")), 1u);
  const std::string external = jobs[0]["externalPath"];
  const json detail = workday::get_job(board, external);
  EXPECT_EQ(detail["jobPostingInfo"]["title"], "Software Engineer 0");
  // Joining a posting's path to the API prefix must not produce the job piece twice.
  for (const auto& request : server.requests()) EXPECT_EQ(request.path.find("/job/job/"), std::string::npos);
  // The detail goes straight to the hyphen tenant that answered the list, without trying the
  // underscore form again.
  EXPECT_EQ(server.request_count(FakeBoards::workday_job("acme-corp.wd5", "acme-corp", "External", external)), 1u);

  // A 422 on the last form is the board's failure.
  const auto unknown = *parse_workday_url("https://acme-corp.wd5.myworkdayjobs.com/Gone");
  server.reply(FakeBoards::workday_jobs("acme-corp.wd5", "acme_corp", "Gone"), FakeReply::status_only(422));
  server.reply(FakeBoards::workday_jobs("acme-corp.wd5", "acme-corp", "Gone"), FakeReply::status_only(422));
  // A try block is used instead of EXPECT_THROW because the status carried by the exception is
  // checked as well; ADD_FAILURE catches the case where nothing is thrown.
  try {
    workday::get_jobs(unknown);
    ADD_FAILURE() << "no failure";
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 422);
  }
  // The same board that makes get_jobs throw gives a plain "no board" from the probe.
  EXPECT_EQ(workday::probe_board("https://acme-corp.wd5.myworkdayjobs.com/Gone"), std::nullopt);
  EXPECT_EQ(workday::probe_board("https://acme-corp.wd5.myworkdayjobs.com/en-US/External/job/X"),
            "https://acme-corp.wd5.myworkdayjobs.com/External");
  const std::size_t before = server.requests().size();
  EXPECT_EQ(workday::probe_board("https://jobs.lever.co/acme"), std::nullopt);
  EXPECT_EQ(server.requests().size(), before) << "another provider's URL costs no request";
}

TEST_F(LaterClientTest, WorkdayDetailsStartAtLeastAnIntervalAfterThePreviousRequest) {
  const auto board = *parse_workday_url("https://globex.wd3.myworkdayjobs.com/Careers");
  server.serve_workday_site("globex.wd3", "globex", "Careers", workday_postings(10));
  const json jobs = workday::get_jobs(board);
  std::vector<std::chrono::steady_clock::time_point> starts;
  for (const auto& job : jobs) {
    workday::get_job(board, job["externalPath"]);
    // Only the sleeper moves the clock, so the time read after the call is the time at which its
    // last wait ended.
    starts.push_back(now);
  }
  ASSERT_EQ(starts.size(), 10u);
  const std::chrono::steady_clock::time_point origin{std::chrono::hours(1)};
  // The list request counts as a predecessor, so even the first detail has to wait. The bound is
  // 999 ms, not a full second, to allow for rounding.
  EXPECT_GE(starts[0] - origin, std::chrono::milliseconds(999)) << "after the list page too";
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(999));
  // Ten details at one second each come to 10000 ms, so 100 ms of slack remains. Waiting twice for
  // any of them would break this bound.
  EXPECT_LE(starts.back() - origin, std::chrono::milliseconds(10100)) << "no more than the interval";
}

TEST_F(LaterClientTest, RedirectsAreFollowedOnlyOnTheProvidersHttpsHosts) {
  const auto board = *parse_workday_url("https://globex.wd3.myworkdayjobs.com/Careers");
  const std::string path = FakeBoards::workday_jobs("globex.wd3", "globex", "Careers");
  // The target uses HTTPS, but its host is not an accepted board host. The redirect is then
  // reported as a failure with its own status, and the location stays readable on the response.
  server.reply(path, FakeReply::redirect("https://maintenance.workday.com/down", 303));
  try {
    workday::get_jobs(board);
    ADD_FAILURE() << "followed";
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 303);
    EXPECT_EQ(e.response().header("location"), "https://maintenance.workday.com/down");
  }
  // On the provider's own hosts a redirect is followed (and rewritten to here).
  server.reply(FakeBoards::personio_feed("moved"), FakeReply::redirect("https://acme.jobs.personio.de/xml", 301));
  EXPECT_EQ(personio::get_jobs({"moved", "jobs.personio.de"}).size(), 2u);
  // Sharing the personio.de domain is not enough: www is not a jobs host, so the redirect is
  // refused.
  server.reply(FakeBoards::personio_feed("gone"), FakeReply::redirect("https://www.personio.de/", 307));
  EXPECT_THROW(personio::get_jobs({"gone", "jobs.personio.de"}), http::HttpStatusError);
  // Here the host is acceptable and only the scheme is wrong, which shows that the two conditions
  // are checked separately.
  server.reply(FakeBoards::personio_feed("plain"), FakeReply::redirect("http://acme.jobs.personio.de/xml", 302));
  EXPECT_THROW(personio::get_jobs({"plain", "jobs.personio.de"}), http::HttpStatusError);
}

TEST_F(LaterClientTest, PersonioAsksInEnglishAndProbesOnlyFeedsWithPositions) {
  EXPECT_EQ(personio::get_jobs({"acme", "jobs.personio.de"}).size(), 2u);
  EXPECT_EQ(server.requests_to(FakeBoards::personio_feed("acme")).back().param("language"), "en");
  EXPECT_EQ(server.requests_to(FakeBoards::personio_feed("acme")).back().header("accept"), "application/xml, text/xml");
  // A status of 200 does not make a page a feed; the content decides, and HTML raises a data
  // error.
  server.reply(FakeBoards::personio_feed("htmlpage"),
               FakeReply::text("<html><body>Hi</body></html>", 200, "text/html"));
  EXPECT_THROW(personio::get_jobs({"htmlpage", "jobs.personio.de"}), http::DataError);
  // Unlike the Workday probe, this one takes the first path piece of another provider's URL as a
  // possible account and asks Personio for it.
  EXPECT_EQ(personio::probe_board("https://jobs.lever.co/acme"), "https://acme.jobs.personio.de");
  EXPECT_EQ(personio::probe_board("https://jobs.lever.co/empty"), std::nullopt) << "an empty feed is not a board";
  EXPECT_EQ(personio::probe_board("https://jobs.lever.co/nobody"), std::nullopt);
  // Validation accepts an empty feed and reports zero positions, whereas the probe above treats
  // the same feed as no board.
  EXPECT_EQ(personio::validate_board_url("https://empty.jobs.personio.de"), 0u);
}

TEST_F(LaterClientTest, SmartRecruitersPagesByTotalFoundAndProbesOnlyBoardsWithPostings) {
  std::vector<json> postings;
  for (int i = 0; i < 250; ++i) postings.push_back(test::smartrecruiters_posting_fixture(i));
  // Entry 40 lies on the first page and entry 150 on the second, so duplicates must be tracked
  // across pages. 250 entries therefore give 249 jobs.
  postings[150] = postings[40];  // on two pages
  server.serve_smartrecruiters_company("BigCo", postings);
  const json jobs = smartrecruiters::get_jobs({"BigCo"});
  EXPECT_EQ(jobs.size(), 249u);
  std::vector<std::string> seen;
  for (const auto& request : server.requests_to(FakeBoards::smartrecruiters_postings("BigCo"))) {
    seen.push_back(request.param("limit") + "/" + request.param("offset"));
  }
  // Pages of 100 cover 250 postings in three requests, with no fourth to find the end.
  EXPECT_EQ(seen, (std::vector<std::string>{"100/0", "100/100", "100/200"}));
  EXPECT_EQ(smartrecruiters::get_job({"BigCo"}, jobs[0]["id"])["postingUrl"],
            "https://jobs.smartrecruiters.com/AcmeGroup/744000161150000");

  server.serve_smartrecruiters_company("Nobody", {});
  EXPECT_EQ(smartrecruiters::get_jobs({"Nobody"}).size(), 0u);
  // A company without postings still validates, with a count of zero, but the probe on the next
  // line rejects it because zero postings do not prove that the company exists.
  EXPECT_EQ(smartrecruiters::validate_board_url("https://jobs.smartrecruiters.com/Nobody"), 0u);
  EXPECT_EQ(smartrecruiters::probe_board("https://jobs.smartrecruiters.com/Nobody"), std::nullopt);
  EXPECT_EQ(smartrecruiters::probe_board("https://jobs.lever.co/BigCo"), "https://jobs.smartrecruiters.com/BigCo");
  // The content member is present but is a string, so the reply must raise an error and not pass
  // as an empty page.
  server.reply(FakeBoards::smartrecruiters_postings("Broken"), FakeReply::json({{"content", "none"}}));
  EXPECT_THROW(smartrecruiters::get_jobs({"Broken"}), http::DataError);
}

TEST(LaterClientTable, TheReplacementSearchReachesTheNewProbes) {
  // Lookup goes by module name as a string, so a misspelt or unregistered name shows up only at
  // run time, as a null pointer.
  for (const char* module : {"ats.personio.client", "ats.smartrecruiters.client", "ats.workday.client"}) {
    EXPECT_NE(find_client_operations(module), nullptr) << module;
  }
}

}  // namespace
}  // namespace bw::ats
