// The one rule that decides how a form post is answered, and what each mode
// answers.
#include <gtest/gtest.h>

#include <httplib.h>

#include "web/form_answer.h"

namespace bw::web {
namespace {

// The marker is looked at first and counts only with the value "1". After that text/html in Accept
// picks the browser form, and what is left gets JSON.
TEST(FormAnswer, ModeFollowsTheMarkerAndAccept) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    AnswerMode mode;
  };
  const Case cases[] = {
      {{}, AnswerMode::JSON},                                // curl without options
      {{{"Accept", "*/*"}}, AnswerMode::JSON},               // curl, httplib
      {{{"Accept", "application/json"}}, AnswerMode::JSON},  // a script
      {{{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}}, AnswerMode::BROWSER_FORM},
      {{{"X-Brindlewick-Ajax", "1"}}, AnswerMode::JSON},
      {{{"X-Brindlewick-Ajax", "1"}, {"Accept", "text/html"}}, AnswerMode::JSON},  // the marker wins
      {{{"X-Brindlewick-Ajax", "0"}, {"Accept", "text/html"}}, AnswerMode::BROWSER_FORM},
  };
  for (const auto& c : cases) {
    httplib::Request raw;
    raw.method = "POST";
    for (const auto& [name, value] : c.headers) raw.headers.emplace(name, value);
    // Guards the first row, whose header list is empty: headers[0] on it would be undefined
    // behaviour.
    EXPECT_EQ(answer_mode(Request(raw)), c.mode) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(FormAnswer, EachModeAnswersItsOwnWay) {
  // The request without headers is answered as JSON, the one with text/html through the callbacks
  // in pages.
  httplib::Request program, browser;
  browser.headers.emplace("Accept", "text/html");
  // The success callback builds its answer from the body the action returned, so n = 3 leads to
  // "/done?n=3". The refusal callback gets the error's sentence and the status chosen for its
  // kind.
  const BrowserAnswers pages{
      .success = [](const ordered_json& body) { return Response::redirect("/done?n=" + body["n"].dump()); },
      .refusal = [](const std::string& sentence, int status) { return Response::html("<p>" + sentence, status); }};
  const auto ok = [] { return ordered_json{{"ok", true}, {"n", 3}}; };
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void. The not_found kind becomes 404 in both modes.
  const auto missing = []() -> ordered_json { throw UserError("Company was not found.", ErrorKind::not_found); };

  const Response json_ok = FormAnswer(Request(program), pages).run(ok);
  EXPECT_EQ(json_ok.status, 200);
  EXPECT_EQ(json_ok.content_type, "application/json");
  // An exact text comparison, so it also fixes the order of the keys and the blank after each
  // colon and comma.
  EXPECT_EQ(json_ok.body, R"({"ok": true, "n": 3})");
  const Response json_refused = FormAnswer(Request(program), pages).run(missing);
  EXPECT_EQ(json_refused.status, 404);
  EXPECT_EQ(json_refused.body, R"({"ok": false, "error": "Company was not found."})");

  const Response page_ok = FormAnswer(Request(browser), pages).run(ok);
  EXPECT_EQ(page_ok.status, 302);
  // The redirect's target is expected as the first header of the response.
  EXPECT_EQ(page_ok.headers.at(0).second, "/done?n=3");
  const Response page_refused = FormAnswer(Request(browser), pages).run(missing);
  EXPECT_EQ(page_refused.status, 404);
  EXPECT_EQ(page_refused.body, "<p>Company was not found.");

  // A browser answer left out falls back to the JSON one.
  const Response plain = FormAnswer(Request(browser), {}).run(missing);
  EXPECT_EQ(plain.content_type, "application/json");
  EXPECT_EQ(plain.status, 404);

  // The program's own failure is not a refusal: it reaches the server's generic answer.
  EXPECT_THROW(FormAnswer(Request(browser), pages).run([]() -> ordered_json {
    // The exception type is the same as for a refusal; only the kind differs. The refusal callback
    // is present, so this also shows that it isn't used for internal errors.
    throw UserError("disk full", ErrorKind::internal);
  }),
               UserError);
}

}  // namespace
}  // namespace bw::web
