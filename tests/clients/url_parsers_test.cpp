// Board URL parsers and the shared URL helpers, as tables of cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ats/ashby/client.h"
#include "ats/bamboohr/client.h"
#include "ats/common/client.h"
#include "ats/greenhouse/client.h"
#include "ats/lever/client.h"
#include "ats/polymer/client.h"
#include "ats/rippling/client.h"
#include "ats/teamtailor/client.h"
#include "ats/workable/client.h"

namespace bw::ats {
namespace {

using Expect = std::optional<std::string>;
// Runs board URL parsers over tables that pair an input with the board name it should give, or
// with nothing when the URL must be refused. The shared check function does the comparing, and
// parsers that return a struct are wrapped in a lambda that picks out one field. Lever has its own
// table because two fields matter there. The last tests cover the helpers that build URLs and
// count the entries of a list response. Providers differ on ports, letter case and extra path
// pieces, so a rule seen in one table does not carry over to another.
struct Case {
  std::string url;
  Expect expected;
};

// Parse can be any callable whose result compares with an optional string, so both free functions
// and lambdas fit. The URL is added to the failure message because all cases share one assertion
// line.
template <typename Parse>
void check(const std::vector<Case>& cases, Parse parse) {
  for (const auto& c : cases) EXPECT_EQ(parse(c.url), c.expected) << c.url;
}

TEST(FirstPathComponent, TakesTheFirstNonEmptyTrimmedPiece) {
  // Pieces are trimmed but not percent-decoded: a literal space becomes empty and is skipped,
  // giving "acme", while "%20" counts as text and is returned. Queries and fragments never supply
  // a piece, and a scheme is not required.
  check(
      {
          {"https://jobs.lever.co/Acme", "Acme"},
          {"  https://boards.greenhouse.io//acme/jobs/1  ", "acme"},
          {"https://x.example/%20/acme", "%20"},
          {"https://x.example/ /acme", "acme"},
          {"https://x.example/?for=acme", std::nullopt},
          {"https://x.example#acme", std::nullopt},
          {"https://x.example", std::nullopt},
          {"acme/jobs", "acme"},
          {"", std::nullopt},
          // Non-breaking and ideographic spaces trim like any other.
          {"\u00A0https://x.example/\u3000/Acme\u00A0", "Acme"},
      },
      first_path_component);
}

TEST(GreenhouseToken, AcceptsOnlyBoardRootsOnTheHostedHosts) {
  // The path must be the board alone, so posting links and the embed page are refused. The host is
  // matched without regard to case, but an explicit port is refused even when it is the HTTPS
  // default. The board name keeps its case.
  check(
      {
          {"https://boards.greenhouse.io/acme", "acme"},
          {"https://job-boards.greenhouse.io/AcmeCo/", "AcmeCo"},
          {"https://BOARDS.Greenhouse.io/acme?gh_src=x#top", "acme"},
          {"https://job-boards.greenhouse.io/acme/jobs/4974513007", std::nullopt},
          {"https://boards.greenhouse.io/embed/job_board?for=acme", std::nullopt},
          {"https://boards.greenhouse.io:443/acme", std::nullopt},
          {"https://boards-api.greenhouse.io/acme", std::nullopt},
          {"https://job-boards.eu.greenhouse.io/acme", std::nullopt},
          {"https://boards.greenhouse.io/", std::nullopt},
          {"https://boards.greenhouse.io", std::nullopt},
      },
      greenhouse::greenhouse_token);
}

TEST(AshbyUrl, TakesTheBoardOfAnyPathOnTheHostedHost) {
  // In contrast to Greenhouse, further path pieces are allowed, so a posting or application link
  // still leads to its board. Doubled slashes are skipped, and a port is refused here too.
  check(
      {
          {"https://jobs.ashbyhq.com/OpenAI", "OpenAI"},
          {" https://jobs.ashbyhq.com/acme/7458d4e9-da2e-47bd-98cb-adfda43d42b2/application?embed=js ", "acme"},
          {"https://jobs.ashbyhq.com//acme.io", "acme.io"},
          {"https://jobs.ashbyhq.com/", std::nullopt},
          {"https://jobs.ashbyhq.com", std::nullopt},
          {"https://api.ashbyhq.com/acme", std::nullopt},
          {"https://jobs.ashbyhq.com:8443/acme", std::nullopt},
          {"https://jobs.ashbyhq.com/acme\u00A0", "acme"},
      },
      ashby::parse_ashby_url);
}

TEST(TeamtailorUrl, AcceptsTheJobsRootOfAnySubdomain) {
  // The account is everything before .teamtailor.com in lower case, and it may contain dots, as in
  // "careers.acme". A port is tolerated, but the path must be exactly the jobs root in lower case.
  // The dot before the domain is required, which keeps acmeteamtailor.com out.
  check(
      {
          {"https://acme.teamtailor.com/jobs", "acme"},
          {"https://Acme-AB.teamtailor.com/jobs/", "acme-ab"},
          {"https://careers.acme.teamtailor.com/jobs", "careers.acme"},
          {"https://acme.teamtailor.com:8443/jobs", "acme"},
          {"https://acme.teamtailor.com/jobs/5012345-backend-developer", std::nullopt},
          {"https://acme.teamtailor.com/Jobs", std::nullopt},
          {"https://acme.teamtailor.com/", std::nullopt},
          {"https://teamtailor.com/jobs", std::nullopt},
          {"https://acmeteamtailor.com/jobs", std::nullopt},
          {"https://careers.acme.com/jobs", std::nullopt},
      },
      teamtailor::parse_teamtailor_url);
}

TEST(LeverUrl, TakesTheAccountAndTheInstance) {
  struct LeverCase {
    std::string url;
    std::optional<lever::LeverBoard> expected;
  };
  // The site host selects the API host, so an EU board must map to api.eu.lever.co; with the other
  // instance the account would be looked up in the wrong place. A posting link is refused because
  // it has a second path piece.
  const std::vector<LeverCase> cases = {
      {"https://jobs.lever.co/Acme", lever::LeverBoard{"Acme", "api.lever.co"}},
      {" https://jobs.eu.lever.co/acme/?team=Engineering ", lever::LeverBoard{"acme", "api.eu.lever.co"}},
      {"https://JOBS.LEVER.CO//acme//", lever::LeverBoard{"acme", "api.lever.co"}},
      {"https://jobs.lever.co/acme/5ac21346-8e0c-4494-8e7a-3eb92ff77902", std::nullopt},
      {"https://jobs.lever.co/", std::nullopt},
      {"https://jobs.lever.co:443/acme", std::nullopt},
      {"https://api.lever.co/acme", std::nullopt},
      {"\u00A0https://jobs.lever.co/acme\u00A0", lever::LeverBoard{"acme", "api.lever.co"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lever::parse_lever_url(c.url), c.expected) << c.url;
}

TEST(WorkableUrl, TakesTheAccountOfBoardsAndPostings) {
  check(
      {
          {"https://apply.workable.com/acme/", "acme"},
          {"https://apply.workable.com/acme/j/97904BAC90/apply", "acme"},
          {"https://www.apply.workable.com/Acme", "Acme"},
          {"https://apply.workable.com/j/97904BAC90", std::nullopt},
          {"https://apply.workable.com/", std::nullopt},
          {"https://acme.workable.com/", std::nullopt},
          {"https://www.workable.com/acme", std::nullopt},
      },
      [](const std::string& url) -> Expect {
        auto board = workable::parse_workable_url(url);
        // The explicit Expect is needed because a string and std::nullopt have no common type for
        // the conditional operator.
        return board ? Expect(board->account) : std::nullopt;
      });
}

TEST(PolymerUrl, AcceptsOneOrganizationPiece) {
  // A second piece such as a posting number causes a refusal, and so does a company's own domain,
  // since neither names an organization by itself.
  check(
      {
          {"https://jobs.polymer.co/acme", "acme"},
          {"https://www.jobs.polymer.co/Acme/", "Acme"},
          {"https://jobs.polymer.co/acme/41828", std::nullopt},
          {"https://jobs.polymer.co/", std::nullopt},
          {"https://jobs.acme.co/41828", std::nullopt},
          {"https://api.polymer.co/acme", std::nullopt},
      },
      [](const std::string& url) -> Expect {
        auto board = polymer::parse_polymer_url(url);
        return board ? Expect(board->organization) : std::nullopt;
      });
}

TEST(BambooHRUrl, AcceptsTheCareersPageOfACompanySubdomain) {
  // Exactly one label may stand before bamboohr.com, and www does not count as a company. The
  // company is returned in lower case and a port is ignored, but the path must be "careers" in
  // lower case.
  check(
      {
          {"https://acme.bamboohr.com/careers", "acme"},
          {"https://Acme.BambooHR.com/careers/", "acme"},
          {"https://acme.bamboohr.com:8443/careers", "acme"},
          {"https://www.bamboohr.com/careers", std::nullopt},
          {"https://eu.acme.bamboohr.com/careers", std::nullopt},
          {"https://bamboohr.com/careers", std::nullopt},
          {"https://acme.bamboohr.com/careers/389", std::nullopt},
          {"https://acme.bamboohr.com/jobs", std::nullopt},
          {"https://acme.bamboohr.com/", std::nullopt},
          {"https://acme.bamboohr.com/Careers", std::nullopt},
      },
      [](const std::string& url) -> Expect {
        auto board = bamboohr::parse_bamboohr_url(url);
        return board ? Expect(board->company) : std::nullopt;
      });
}

TEST(RipplingUrl, DropsALanguagePrefix) {
  // Only "en" and "en-GB" shapes are dropped, and only once: "en/gb/acme/jobs" still has a piece
  // too many after "en" is gone. The single letter é takes two bytes in UTF-8, so a check of
  // length alone would mistake it for a language code. "jobs" is matched in any case.
  check(
      {
          {"https://ats.rippling.com/acme-robotics/jobs", "acme-robotics"},
          {"https://ats.rippling.com/en-GB/acme-robotics/jobs", "acme-robotics"},
          {"https://ats.rippling.com/en/Acme/jobs/", "Acme"},
          {"https://ats.rippling.com/acme/JOBS", "acme"},
          {"https://ATS.rippling.com/acme/jobs?x=1", "acme"},
          {"https://ats.rippling.com/careers/acme/jobs", std::nullopt},
          {"https://ats.rippling.com/en-GBR/acme/jobs", std::nullopt},
          {"https://ats.rippling.com/e1/acme/jobs", std::nullopt},
          {"https://ats.rippling.com/en/gb/acme/jobs", std::nullopt},
          {"https://ats.rippling.com/acme/jobs/0b1c2d3e", std::nullopt},
          {"https://ats.rippling.com/jobs", std::nullopt},
          {"https://ats.rippling.com/acme", std::nullopt},
          {"https://rippling.com/acme/jobs", std::nullopt},
          {"https://ats.rippling.com/\u00E9/acme/jobs", std::nullopt},
          {"\u2003https://ats.rippling.com/acme/jobs\u2003", "acme"},
      },
      [](const std::string& url) -> Expect {
        auto board = rippling::parse_rippling_url(url);
        return board ? Expect(board->slug) : std::nullopt;
      });
}

TEST(UrlHelpers, PathSegmentsCannotAddSegmentsOrQueries) {
  // Separators are escaped so that a value stays one segment, and pieces made only of dots are
  // escaped because URL handling would otherwise resolve them as path steps. An existing escape
  // such as "%20" is kept, not turned into "%2520". Characters beyond ASCII are escaped byte by
  // byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"acme", "acme"},
      {"Acme.io-1_x~", "Acme.io-1_x~"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a b", "a%20b"},
      {"acme%20co", "acme%20co"},
      {"caf\xC3\xA9", "caf%C3%A9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path_segment(in), out) << in;
  // A space in a value becomes %20, not a plus sign, and "&" is escaped so it cannot start another
  // parameter. With no parameters, no question mark is added either.
  EXPECT_EQ(with_query("https://x/y", {{"mode", "json"}, {"q", "a&b c"}}), "https://x/y?mode=json&q=a%26b%20c");
  EXPECT_EQ(with_query("https://x/y", {}), "https://x/y");
}

TEST(UrlHelpers, CountListedCountsOnlyASuccessfulListOfTheRightShape) {
  // Hides the file-level Case inside this test. An empty member means that the body itself must be
  // the list.
  struct Case {
    long status;
    std::string body;
    std::string member;
    std::optional<std::size_t> count;
  };
  // Zero and nothing are different answers: an empty list counts 0, while an error status or a
  // wrong shape gives no count. The last case shows that 302 is not treated as an error status, so
  // its one-element list counts 1.
  const std::vector<Case> cases = {
      {200, "[1, 2]", "", 2},
      {200, "[]", "", 0},
      {200, R"({"jobs": [1, 2, 3]})", "jobs", 3},
      {200, R"({"jobs": []})", "jobs", 0},
      {404, "[]", "", std::nullopt},
      {200, R"({"jobs": null})", "jobs", std::nullopt},
      {200, R"({"items": []})", "jobs", std::nullopt},
      {200, "[1]", "jobs", std::nullopt},
      {200, R"({"jobs": []})", "", std::nullopt},
      {302, "[1]", "", 1},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = c.status;
    response.body = c.body;
    EXPECT_EQ(count_listed(response, c.member), c.count) << c.status << " " << c.body << " " << c.member;
  }
  http::Response not_json;
  not_json.status = 200;
  not_json.body = "<html>";
  // A body that is not JSON at all throws instead of returning nothing, unlike valid JSON of the
  // wrong shape.
  EXPECT_THROW(count_listed(not_json), http::DataError);
  // The wrapper takes a callable so that it can run the count itself and turn the thrown data
  // error into an empty result.
  EXPECT_EQ(count_or_nothing([&] { return count_listed(not_json); }), std::nullopt);
}

}  // namespace
}  // namespace bw::ats
