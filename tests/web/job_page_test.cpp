/*
 * Sends requests for the job page and for its decision, release and undo forms through the route
 * table, then checks the answer and often the stored evaluation too. Jobs are seeded first, and
 * each request or read uses its own unit of work, so a test sees what was saved. Plain posts are
 * answered with text or a redirect, posts with the in-page marker with JSON. Where a table's rows
 * post to the same job they build on each other, so their order matters. Some checks call the view
 * helpers directly, without a request.
 */
#include "dashboard_support.h"
#include "storage/decisions.h"
#include "web/views/job_view.h"

namespace bw::web {
namespace {

using test_support::Seed;

class JobPage : public test_support::WebDbTest {
 protected:
  // Empty when the job has no evaluation yet, which is how a test tells that a refused post stored
  // nothing.
  std::optional<Evaluation> evaluation_of(std::int64_t id) {
    return with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, id); });
  }
};

TEST_F(JobPage, DecisionRefusalsAnswerPlainText) {
  const std::int64_t bare = seed({.title = "bare", .evaluated = false});
  struct Case {
    std::string path;
    std::string form;
    int status;
    const char* body;
  };
  // The decision word is checked before the job is looked up: job 999 gives 400 for "nope" but 404
  // for PASS. Words are case-sensitive, and APPLY_PASS, though it can be stored, can't be posted.
  // An id too large for 64 bits is treated as an unknown job.
  const Case cases[] = {
      {"/job/" + std::to_string(bare) + "/decision", "decision=CLEAR", 400, "No decision to clear"},
      {"/job/" + std::to_string(bare) + "/decision", "decision=APPLY_PASS", 400, "Invalid decision"},
      {"/job/" + std::to_string(bare) + "/decision", "decision=apply", 400, "Invalid decision"},
      {"/job/" + std::to_string(bare) + "/decision", "", 400, "Invalid decision"},
      {"/job/999/decision", "decision=PASS", 404, "Job not found"},
      {"/job/999/decision", "decision=nope", 400, "Invalid decision"},
      {"/job/99999999999999999999999/decision", "decision=PASS", 404, "Job not found"},
  };
  for (const auto& c : cases) {
    const Response r = call("POST", c.path, c.form);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.form;
    EXPECT_EQ(r.body, c.body) << c.path << " " << c.form;
  }
  // The refusals above must not have created an evaluation along the way.
  EXPECT_FALSE(evaluation_of(bare));
  const Response ok = call("POST", "/job/" + std::to_string(bare) + "/decision", "decision=PASS");
  EXPECT_EQ(ok.status, 302);
  EXPECT_EQ(ok.headers.front().second, "/job/" + std::to_string(bare));
  // The first decision creates the missing evaluation. With no earlier APPLY the stored word is
  // plain PASS.
  EXPECT_EQ(evaluation_of(bare)->user_decision, "PASS");
}

TEST_F(JobPage, ReleasingAHeldJobFollowsItsRules) {
  const std::int64_t held =
      seed({.title = "held", .state = "quarantine", .reason_json = R"(["Travel requirement is 40%"])"});
  const std::int64_t decided = seed({.title = "decided", .state = "quarantine", .decision = "SAVE"});
  const std::int64_t active = seed({.title = "active", .score = 80});
  const std::int64_t bare = seed({.title = "bare", .evaluated = false});
  struct Case {
    std::int64_t id;
    int status;
    const char* body;
  };
  // The held job comes twice on purpose: the first post releases it, and the second must then find
  // it active. A job that was already decided can't be released, even though it is still in
  // quarantine.
  const Case cases[] = {
      {bare, 400, "Job is not quarantined"},  {decided, 400, "Job has already been decided"},
      {active, 400, "Job is already active"}, {held, 302, ""},
      {held, 400, "Job is already active"},
  };
  for (const auto& c : cases) {
    const Response r = call("POST", "/job/" + std::to_string(c.id) + "/activate");
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(r.body, c.body) << c.id;
  }
  const auto released = evaluation_of(held);
  EXPECT_EQ(released->state, EvaluationState::ACTIVE);
  // The release changes the state but keeps the reason the job was held for.
  EXPECT_EQ(released->hard_filter_reason, R"(["Travel requirement is 40%"])");
  EXPECT_EQ(evaluation_of(decided)->state, EvaluationState::QUARANTINE);
}

TEST_F(JobPage, UnknownJobsAre404) {
  // A malformed id is answered like a missing job, with 404 and not 400.
  for (const char* path : {"/job/abc", "/job/999", "/job/-1", "/job/1.5"}) {
    const Response r = call("GET", path);
    EXPECT_EQ(r.status, 404) << path;
  }
  EXPECT_EQ(call("GET", "/job/999").body, "Job not found");
}

TEST_F(JobPage, StoredEscapedMarkupIsSanitisedAgainBeforeItIsShown) {
  // The markup is stored with its brackets and quotes as entities, so as stored it holds no tags.
  // They appear only once it is decoded, so the cleaning has to come after that step.
  const std::int64_t id = seed(
      {.title = "hostile",
       .score = 91,
       .recommendation = "STRONG FIT",
       .description = "&lt;p&gt;Hello &lt;b&gt;team&lt;/b&gt;&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script&gt;"
                      "&lt;img src=x onerror=alert(2)&gt;&lt;a href=&quot;javascript:alert(3)&quot;&gt;x&lt;/a&gt;"});
  const Response r = call("GET", "/job/" + std::to_string(id));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<p>Hello <b>team</b></p>"), std::string::npos) << r.body;
  // alert(1) is in the list because the script's text must go along with its tag; otherwise it
  // would be left on the page as words.
  for (const char* bad : {"<script>alert", "onerror", "javascript:", "alert(1)"}) {
    EXPECT_EQ(r.body.find(bad), std::string::npos) << bad;
  }
  // A job without a description gives an empty string, not a placeholder.
  EXPECT_EQ(job_description_html(std::nullopt), "");
}

TEST_F(JobPage, ShowsTheAssessmentListsAndTheNewFlag) {
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) {
    SearchState state;
    // The window for new jobs runs from the end of the search before to the end of the last one,
    // here minutes 10 to 20.
    state.previous_completed_at = test_support::seed_base() + std::chrono::minutes(10);
    state.last_completed_at = test_support::seed_base() + std::chrono::minutes(20);
    get_or_create_search_state(uow);
    save_search_state(uow, state);
  });
  // The two jobs sit exactly on the window's ends. The later end belongs to it and the earlier one
  // doesn't, so a job found at minute 10 is no longer new.
  const std::int64_t at_end = seed({.title = "at end", .minutes = 20, .score = 90, .recommendation = "REVIEW"});
  const std::int64_t at_start = seed({.title = "at start", .minutes = 10, .score = 90, .recommendation = "REVIEW"});
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    // Written straight into the table so that one list holds markup and the other text that isn't
    // JSON at all.
    uow.db().exec(
        "UPDATE evaluations SET ai_fit_reasons = '[\"Strong C++ <b>\", \"Remote\"]', ai_concerns = 'oops' "
        "WHERE job_id = " +
        std::to_string(at_end));
  });
  const Response page = call("GET", "/job/" + std::to_string(at_end));
  EXPECT_NE(page.body.find("New in the last search"), std::string::npos);
  // The reasons are plain text, so their brackets are escaped, unlike the description, whose
  // permitted tags are kept.
  EXPECT_NE(page.body.find("<li>Strong C++ &lt;b&gt;</li>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<li>Remote</li>"), std::string::npos);
  EXPECT_EQ(page.body.find("Concerns"), std::string::npos);  // unreadable list shown as none
  EXPECT_EQ(call("GET", "/job/" + std::to_string(at_start)).body.find("New in the last search"), std::string::npos);

  const auto window = with_unit_of_work([](UnitOfWork& uow) { return load_new_jobs_window(uow); });
  Job job;
  // Minute 15 is well inside the window, so from here on only the evaluation decides. The steps
  // change one thing at a time and go back to a passing value in between, to show which field
  // makes the difference.
  job.discovered_at = test_support::seed_base() + std::chrono::minutes(15);
  Evaluation e;
  e.score = 80;
  e.ai_recommendation = "STRONG FIT";
  EXPECT_TRUE(is_new_job(window, job, e));
  // A job passed on after applying isn't new any more, while a saved one below still is.
  e.user_decision = "APPLY_PASS";
  EXPECT_FALSE(is_new_job(window, job, e));
  e.user_decision = "SAVE";
  EXPECT_TRUE(is_new_job(window, job, e));
  e.ai_recommendation = "FAIL";
  EXPECT_FALSE(is_new_job(window, job, e));
  e.ai_recommendation = "REVIEW";
  // Without a score a job isn't new, even with a recommendation that would otherwise do.
  e.score.reset();
  EXPECT_FALSE(is_new_job(window, job, e));
  e.score = 80;
  EXPECT_TRUE(is_new_job(window, job, e));
  // No window, no new jobs: the evaluation passed the check one line earlier.
  EXPECT_FALSE(is_new_job(std::nullopt, job, e));
}

TEST(JobView, StoredValuesAreShownAsWords) {
  // An unknown or empty workplace is shown as "Not given", whereas an unknown or missing job type
  // below gives an empty text.
  const std::pair<const char*, const char*> workplaces[] = {
      {"remote", "Remote"}, {"hybrid", "Hybrid"}, {"onsite", "On-site"}, {"unknown", "Not given"}, {"", "Not given"}};
  for (const auto& [value, words] : workplaces) EXPECT_EQ(workplace_label(value), words) << value;
  const std::pair<std::optional<std::string>, const char*> types[] = {
      {"full-time", "Full-time"}, {"part-time", "Part-time"}, {"other", "Other"}, {std::nullopt, ""}, {"x", ""}};
  for (const auto& [value, words] : types) EXPECT_EQ(job_type_label(value), words) << value.value_or("none");
  EXPECT_EQ(recommendation_label(std::string("STRONG FIT")), "Good match");
  EXPECT_EQ(recommendation_label(std::string("REVIEW")), "Possible match");
  EXPECT_EQ(recommendation_label(std::string("FAIL")), "Poor match");
}

TEST_F(JobPage, PageOffersTheDecisionsTheReleaseAndTheKeys) {
  const std::int64_t held =
      seed({.title = "held", .state = "quarantine", .reason_json = R"(["Travel requirement is 40%"])"});
  const std::string id = std::to_string(held);
  const Response page = call("GET", "/job/" + id);
  ASSERT_EQ(page.status, 200);
  // The literals are wrapped in std::string because the braced list needs one common type to be
  // deduced.
  for (const std::string& part :
       {"action=\"/job/" + id + "/activate\"", "action=\"/job/" + id + "/decision\"", std::string("value=\"APPLY\""),
        std::string("value=\"SAVE\""), std::string("value=\"PASS\""), std::string("<li>Travel requirement is 40%</li>"),
        std::string("id=\"keys-dialog\""), std::string("/static/keyboard.js"), std::string("/static/job.js")}) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  }
  // Nothing to clear yet, and a decided held job can no longer be released.
  EXPECT_EQ(page.body.find("value=\"CLEAR\""), std::string::npos);
  // Recorded without a request, so the page is the only thing under test here.
  record_job_decision(held, "SAVE", now_utc());
  const Response decided = call("GET", "/job/" + id);
  EXPECT_NE(decided.body.find("value=\"CLEAR\""), std::string::npos);
  // The form disappears for the same jobs whose release would be refused as already decided.
  EXPECT_EQ(decided.body.find("/activate"), std::string::npos);
  EXPECT_NE(decided.body.find("Your decision: Save"), std::string::npos);
}

// The first image is loaded over https, the second over http with its attributes in the other
// order, so removal can't depend on where src stands in the tag.
TEST_F(JobPage, RemoteImagesWaitUntilTheUserAsksForThem) {
  const std::int64_t id = seed({.title = "pictures",
                                .description = "<p>Team</p><img src=\"https://pixel.example/t.gif?u=1\" alt=\"Team\">"
                                               "<img alt=\"plain\" src=\"http://plain.example/a.png\">"});
  const std::int64_t plain = seed({.title = "words", .description = "<p>No pictures</p>"});
  // Builds the request itself because call doesn't fill in query parameters, and the page reads
  // images=show from them.
  const auto get = [&](std::int64_t job, bool show) {
    httplib::Request raw;
    raw.method = "GET";
    raw.path = "/job/" + std::to_string(job);
    if (show) raw.params.emplace("images", "show");
    return dispatch_request(router_, raw, context_);
  };
  // The text in brackets means that the response carries no policy header of its own.
  const auto csp = [](const Response& r) {
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Security-Policy") return value;
    }
    return std::string("(the default)");
  };
  const std::string notice =
      "This posting has images from other sites. <a href=\"/job/" + std::to_string(id) + "?images=show\">Show them</a>";

  const Response held = get(id, false);
  ASSERT_EQ(held.status, 200);
  EXPECT_NE(held.body.find(notice), std::string::npos) << held.body;
  EXPECT_EQ(held.body.find("pixel.example"), std::string::npos);
  EXPECT_EQ(held.body.find("plain.example"), std::string::npos);
  // Only the address is taken out. The tag and its alt text stay, so the reader still learns what
  // the picture shows.
  EXPECT_NE(held.body.find("<img alt=\"Team\">"), std::string::npos) << held.body;
  EXPECT_EQ(csp(held), "(the default)");

  const Response shown = get(id, true);
  EXPECT_EQ(shown.body.find("This posting has images"), std::string::npos);
  // Once asked for, the https image comes back with its address unchanged.
  EXPECT_NE(shown.body.find("<img src=\"https://pixel.example/t.gif?u=1\" alt=\"Team\">"), std::string::npos)
      << shown.body;
  EXPECT_EQ(shown.body.find("plain.example"), std::string::npos);  // http never loads under the policy
  // The wider policy goes out with this response. Without it the browser would block the image
  // although its address is in the page.
  EXPECT_EQ(csp(shown), content_security_policy(true));
  EXPECT_NE(csp(shown).find("img-src 'self' data: https:;"), std::string::npos);

  // Without remote images there is nothing to offer or widen.
  for (const bool show : {false, true}) {
    // Asking to show images on a job that has none must not widen the policy either.
    const Response r = get(plain, show);
    EXPECT_EQ(r.body.find("This posting has images"), std::string::npos);
    EXPECT_EQ(csp(r), "(the default)");
  }
  // The default names only the site itself and data addresses, so an image from elsewhere wouldn't
  // load even if its address got into the page.
  EXPECT_NE(content_security_policy().find("img-src 'self' data:;"), std::string::npos);
}

}  // namespace
}  // namespace bw::web

namespace bw::web {
namespace {

// Has its own request builder because call can't send the marker header that asks for JSON
// answers.
class JobPageScripts : public test_support::WebDbTest {
 protected:
  // The same form post as call makes, plus the marker. The content type is set even for an empty
  // form.
  Response in_page(const std::string& path, const std::string& form) {
    httplib::Request raw;
    raw.method = "POST";
    raw.path = path;
    raw.body = form;
    raw.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    raw.headers.emplace("X-Brindlewick-Ajax", "1");
    return dispatch_request(router_, raw, context_);
  }
};

TEST_F(JobPageScripts, InPageDecisionsAnswerJsonWithTheSentenceAndNoRedirect) {
  const std::int64_t held =
      seed({.title = "held", .state = "quarantine", .reason_json = R"(["Travel requirement is 40%"])"});
  const std::string job = "/job/" + std::to_string(held);
  struct Case {
    std::string path;
    std::string form;
    int status;
    json body;
  };
  // The rows run against one held job in order: it is released, refused a second release, and only
  // then decided, since a decision first would block the release. The refused rows in between
  // change nothing. "previous" is null because this is the job's first decision.
  const Case cases[] = {
      {job + "/activate", "", 200, {{"ok", true}}},
      {job + "/activate", "", 400, {{"ok", false}, {"error", "Job is already active"}}},
      {job + "/decision", "decision=nope", 400, {{"ok", false}, {"error", "Invalid decision"}}},
      {"/job/999/decision", "decision=PASS", 404, {{"ok", false}, {"error", "Job not found"}}},
      {job + "/decision",
       "decision=SAVE",
       200,
       {{"ok", true}, {"previous", nullptr}, {"decision", "SAVE"}, {"label", "Save"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.form);
    const Response r = in_page(c.path, c.form);
    EXPECT_EQ(r.status, c.status);
    // With exceptions switched off, a body that isn't JSON parses to a discarded value, so the
    // comparison fails for that row and doesn't end the test. Comparing parsed values also ignores
    // the order of the keys.
    EXPECT_EQ(json::parse(r.body, nullptr, false), c.body);
  }
  const auto decided = with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, held); });
  EXPECT_EQ(decided->user_decision, "SAVE");
}

TEST_F(JobPageScripts, TheListsUndoPutsBackThePreviousDecision) {
  // Starts with APPLY because a pass then becomes APPLY_PASS, so the word to take back differs
  // from the word that was posted.
  const std::int64_t id = seed({.title = "applied", .score = 80, .decision = "APPLY"});
  const std::string job = "/job/" + std::to_string(id);
  struct Case {
    std::string path;
    std::string form;
    int status;
    json body;
  };
  // An undo names the decision to restore and the one it takes back, and the latter must match
  // what is stored. After the pass APPLY_PASS is stored, so taking back PASS gives 409 and changes
  // nothing. Leaving taking_back out is invalid, but an empty value means no decision. An empty
  // restore therefore clears the decision, while the word CLEAR is refused. Each accepted undo
  // sets up the state for the next row.
  const Case cases[] = {
      {job + "/decision",
       "decision=PASS",
       200,
       {{"ok", true}, {"previous", "APPLY"}, {"decision", "APPLY_PASS"}, {"label", "Pass"}}},
      {job + "/decision/undo",
       "restore=APPLY&taking_back=PASS",
       409,
       {{"ok", false}, {"error", "This job's decision changed since, so nothing was undone."}}},
      {job + "/decision/undo", "restore=APPLY", 400, {{"ok", false}, {"error", "Invalid decision"}}},
      {job + "/decision/undo",
       "restore=CLEAR&taking_back=APPLY_PASS",
       400,
       {{"ok", false}, {"error", "Invalid decision"}}},
      {"/job/999/decision/undo", "restore=&taking_back=", 404, {{"ok", false}, {"error", "Job not found"}}},
      {job + "/decision/undo",
       "restore=APPLY&taking_back=APPLY_PASS",
       200,
       {{"ok", true}, {"previous", "APPLY_PASS"}, {"decision", "APPLY"}, {"label", "Apply"}}},
      {job + "/decision/undo",
       "restore=&taking_back=APPLY",
       200,
       {{"ok", true}, {"previous", "APPLY"}, {"decision", nullptr}, {"label", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.form);
    const Response r = in_page(c.path, c.form);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(json::parse(r.body, nullptr, false), c.body);
  }
  const auto undone = with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, id); });
  // The last row cleared the decision but kept the evaluation, so the optional can be dereferenced
  // here.
  EXPECT_EQ(undone->user_decision, std::nullopt);
  // A plain post comes back to the job like any decision.
  const Response plain = call("POST", job + "/decision/undo", "restore=SAVE&taking_back=");
  EXPECT_EQ(plain.status, 302);
  EXPECT_EQ(plain.headers.front().second, job);
}

}  // namespace
}  // namespace bw::web
