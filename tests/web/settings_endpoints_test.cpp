// The settings, getting-started and resources endpoints through the request
// pipeline: statuses, JSON answers, redirects and what reaches the profile.
#include <gtest/gtest.h>

#include <httplib.h>

#include "ai/ai_provider.h"
#include "ai/credential_store.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "storage/database.h"
#include "support/sandbox.h"
#include "web/routes.h"
#include "web/server.h"

namespace bw::web {
namespace {

using namespace std::chrono_literals;

struct Answer {
  int status = 0;
  std::string body;
  json data;  // parsed body, or null
  std::string location;
};

const std::map<std::string, std::string> BROWSER = {{"Accept", "text/html,application/xhtml+xml"}};

class SettingsEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_sandbox_roots();
    setup_database();
    override_credential_store_for_tests(std::make_shared<InMemoryCredentialStore>());
    ordered_json profile = load_profile();
    profile["candidate_location"] = {{"city", "Toronto"}, {"state", "Ontario"}, {"country", "Canada"}};
    profile["target_roles"] = {"Data Engineer", "Analyst", "Platform Engineer"};
    profile["hard_constraints"]["allowed_countries"] = {"Canada"};
    save_profile(profile);
  }

  void TearDown() override { override_credential_store_for_tests(nullptr); }

  using Fields = std::vector<std::pair<std::string, std::string>>;

  Answer send(const std::string& method, const std::string& path, const Fields& fields = {},
              const std::map<std::string, std::string>& headers = {}) {
    httplib::Request raw;
    raw.method = method;
    const auto query = path.find('?');
    raw.path = path.substr(0, query);
    if (query != std::string::npos) {
      for (const auto& part : split(path.substr(query + 1), '&')) {
        const auto eq = part.find('=');
        raw.params.emplace(part.substr(0, eq),
                           eq == std::string::npos ? "" : httplib::detail::decode_url(part.substr(eq + 1), true));
      }
    }
    std::string body;
    for (const auto& [name, value] : fields) {
      if (!body.empty()) body += '&';
      body += httplib::detail::encode_query_param(name) + "=" + httplib::detail::encode_query_param(value);
    }
    raw.body = body;
    raw.set_header("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& [name, value] : headers) raw.set_header(name, value);
    return finish(raw);
  }

  Answer upload(const std::string& filename, const std::string& content, bool ajax) {
    httplib::Request raw;
    raw.method = "POST";
    raw.path = "/settings/resume";
    raw.set_header("Content-Type", "multipart/form-data; boundary=x");
    // Otherwise a browser's own form post, which asks for a page.
    raw.set_header(ajax ? "X-Brindlewick-Ajax" : "Accept", ajax ? "1" : "text/html,application/xhtml+xml");
    raw.files.emplace("resume", httplib::MultipartFormData{"resume", content, filename, "text/plain"});
    return finish(raw);
  }

  Answer finish(const httplib::Request& raw) {
    const Response r = dispatch_request(router_, raw, context_);
    Answer a;
    a.status = r.status;
    a.body = r.body;
    a.data = json::parse(r.body, nullptr, false);
    if (a.data.is_discarded()) a.data = nullptr;
    for (const auto& [name, value] : r.headers) {
      if (name == "Location") a.location = value;
    }
    return a;
  }

  Answer save(const Fields& fields) { return send("POST", "/settings/save", fields); }

  static json error(const std::string& sentence) { return json{{"ok", false}, {"error", sentence}}; }

  JobSearchRunner runner_;
  ActivityClock activity_;
  ViewStateSigner signer_;
  TemplateEnvironment templates_{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  AppContext context_{47000, runner_, activity_, signer_, templates_, [] {}};
  Router router_{all_routes()};
};

TEST_F(SettingsEndpointsTest, SaveAnswersJsonAndStoresOnlyThePostedFields) {
  const ordered_json before = load_profile();
  const Answer a = save({{"workplace_type", "Remote"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.data, (json{{"ok", true}, {"required_setup_complete", false}}));
  ordered_json expected = before;
  expected["hard_constraints"]["workplace_type"] = "remote";
  EXPECT_EQ(load_profile(), expected);
}

TEST_F(SettingsEndpointsTest, ARefusedSaveAnswers400AndWritesNothing) {
  const std::string file_before = test::read_file(paths().PROFILE_FILE);
  struct Case {
    Fields fields;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{{"city", "Paris"}, {"country", "Atlantis"}}, "Please enter a valid country."},
      {{{"minimum_base_salary", "120000.50"}}, "Please enter a valid minimum base salary."},
      {{{"workplace_type", "remote"}, {"target_role", "A"}, {"target_role", "a"}},
       "The job title \"a\" is already in your list."},
  };
  for (const auto& c : cases) {
    const Answer a = save(c.fields);
    EXPECT_EQ(a.status, 400) << c.message;
    EXPECT_EQ(a.data, error(c.message));
    EXPECT_EQ(test::read_file(paths().PROFILE_FILE), file_before) << c.message;
  }
}

TEST_F(SettingsEndpointsTest, OverlongOrControlTextIsRefusedNamingTheFieldAndWritesNothing) {
  const std::string file_before = test::read_file(paths().PROFILE_FILE);
  const std::string big_city(5 * 1024 * 1024, 'x');
  struct Case {
    Fields fields;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{{"city", big_city}}, "The city must be at most 200 characters long."},
      {{{"city", std::string(201, 'a')}}, "The city must be at most 200 characters long."},
      {{{"city", "Paris\x01"}}, "The city must not contain control characters."},
      {{{"state_other", std::string(101, 'b')}}, "The state or region must be at most 100 characters long."},
      {{{"target_role", "Analyst"}, {"target_role", std::string(100000, 'r')}},
       "Each job title must be at most 200 characters long."},
      {{{"target_role", std::string("Data\0Engineer", 13)}}, "Each job title must not contain control characters."},
  };
  for (const auto& c : cases) {
    const Answer a = save(c.fields);
    EXPECT_EQ(a.status, 400) << c.message;
    EXPECT_EQ(a.data, error(c.message));
    EXPECT_EQ(test::read_file(paths().PROFILE_FILE), file_before) << c.message;
  }
  // A plain browser post gets the page's section with the same sentence.
  const Answer page = send("POST", "/settings/save", {{"section", "location"}, {"city", std::string(300, 'c')}},
                           {{"Accept", "text/html"}});
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location,
            "/settings?section=location&error=The%20city%20must%20be%20at%20most%20200%20characters%20long.#location");
  EXPECT_EQ(test::read_file(paths().PROFILE_FILE), file_before);

  // Characters, not bytes: 200 two-byte letters fit.
  std::string long_letters;
  for (int i = 0; i < 200; ++i) long_letters += "\xc3\xa9";  // é
  EXPECT_EQ(save({{"city", long_letters}}).status, 200);
  EXPECT_EQ(load_profile()["candidate_location"]["city"], long_letters);
}

TEST_F(SettingsEndpointsTest, AnOverlongApiKeyNeverReachesTheKeyring) {
  for (const std::size_t length : {std::size_t{501}, std::size_t{1000000}}) {
    const Answer a = send("POST", "/settings/ai/save",
                          {{"ai_provider", "openai"}, {"ai_api_key", "sk-" + std::string(length, 'k')}});
    EXPECT_EQ(a.status, 400) << length;
    EXPECT_EQ(a.data, error("The API key must be at most 500 characters long.")) << length;
    EXPECT_FALSE(is_provider_configured("openai")) << length;
  }
  EXPECT_EQ(
      send("POST", "/settings/ai/save", {{"ai_provider", "openai"}, {"ai_api_key", "sk-" + std::string(497, 'k')}})
          .status,
      200);
  EXPECT_TRUE(is_provider_configured("openai"));
}

TEST_F(SettingsEndpointsTest, SaveReportsTheSetupStatusOfTheSavedProfile) {
  // Preferences complete, but no resume text yet.
  EXPECT_EQ(save({{"state_other", "Ontario"}}).data["required_setup_complete"], false);
  test::write_file(paths().RESUME_TEXT_FILE, "Ten years of data work.");
  EXPECT_EQ(save({{"city", "Toronto"}}).data["required_setup_complete"], true);
  EXPECT_EQ(save({{"target_role", ""}}).data["required_setup_complete"], false);
}

TEST_F(SettingsEndpointsTest, HomeCountryFirstOnSaveButNotOnTheWorkCountriesEndpoint) {
  EXPECT_EQ(save({{"allowed_country", "United States"}}).status, 200);
  EXPECT_EQ(load_profile()["hard_constraints"]["allowed_countries"],
            (ordered_json::array({"Canada", "United States"})));

  const Answer alone = send("POST", "/settings/work-countries/save", {{"allowed_country", "United States"}});
  EXPECT_EQ(alone.status, 200);
  EXPECT_EQ(alone.data, (json{{"ok", true}, {"allowed_countries", {"United States"}}}));
  EXPECT_EQ(load_profile()["hard_constraints"]["allowed_countries"], (ordered_json::array({"United States"})));

  const Answer dupes =
      send("POST", "/settings/work-countries/save", {{"allowed_country", "gb"}, {"allowed_country", "uk"}});
  EXPECT_EQ(dupes.data["allowed_countries"], (json{"United Kingdom"}));

  struct Case {
    Fields fields;
    const char* message;
  };
  const std::vector<Case> refused = {
      {{}, "Please keep at least one country selected."},
      {{{"allowed_country", ""}}, "Please choose a valid country."},
      {{{"allowed_country", "Canada"}, {"allowed_country", "Atlantis"}}, "Please choose a valid country."},
  };
  for (const auto& c : refused) {
    const Answer a = send("POST", "/settings/work-countries/save", c.fields);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.data, error(c.message));
  }
  EXPECT_EQ(load_profile()["hard_constraints"]["allowed_countries"], (ordered_json::array({"United Kingdom"})));
}

// The page promises the home country comes first: a home country saved while
// no work country is chosen becomes the first one; a chosen list is kept.
TEST_F(SettingsEndpointsTest, AFirstHomeCountryBecomesTheFirstWorkCountry) {
  const auto countries = [] { return load_profile()["hard_constraints"]["allowed_countries"]; };
  const auto clear_countries = [] {
    ordered_json profile = load_profile();
    profile["hard_constraints"]["allowed_countries"] = ordered_json::array();
    save_profile(profile);
  };
  clear_countries();
  const Answer saved = save({{"city", "Portland"}, {"country", "us"}, {"state", "or"}});
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(countries(), (ordered_json::array({"United States"})));
  EXPECT_EQ(saved.data["allowed_countries"], (json{"United States"}));

  // Chosen countries stay as they are, and a save without the country field
  // does not touch them.
  EXPECT_EQ(save({{"country", "Canada"}}).data["allowed_countries"], (json{"United States"}));
  EXPECT_EQ(countries(), (ordered_json::array({"United States"})));
  clear_countries();
  EXPECT_EQ(save({{"city", "Toronto"}}).data.contains("allowed_countries"), false);
  EXPECT_EQ(countries(), ordered_json::array());
  // A refused home country changes nothing.
  EXPECT_EQ(save({{"country", "Atlantis"}}).status, 400);
  EXPECT_EQ(countries(), ordered_json::array());
}

TEST_F(SettingsEndpointsTest, DeletingATitleByIndex) {
  const Answer removed = send("POST", "/settings/target-role/delete", {{"index", " 1 "}});
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.data, (json{{"ok", true}, {"removed_role", "Analyst"}}));
  EXPECT_EQ(load_profile()["target_roles"], (ordered_json::array({"Data Engineer", "Platform Engineer"})));

  struct Case {
    Fields fields;
    const char* message;
  };
  const std::vector<Case> refused = {
      {{{"index", "2"}}, "Job title no longer exists."},
      {{{"index", "-1"}}, "Job title no longer exists."},
      {{{"index", "x"}}, "Invalid job title."},
      {{}, "Invalid job title."},
  };
  for (const auto& c : refused) {
    const Answer a = send("POST", "/settings/target-role/delete", c.fields);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.data, error(c.message));
  }
}

TEST_F(SettingsEndpointsTest, ResumeUploadAnswersByMarker) {
  // No file at all.
  const Answer missing_ajax = send("POST", "/settings/resume", {}, {{"X-Brindlewick-Ajax", "1"}});
  EXPECT_EQ(missing_ajax.status, 400);
  EXPECT_EQ(missing_ajax.data, error("Please select a resume file."));
  const Answer missing_plain = send("POST", "/settings/resume", {}, BROWSER);
  EXPECT_EQ(missing_plain.status, 302);
  EXPECT_EQ(missing_plain.location, "/settings?resume_error=Please%20select%20a%20resume%20file.#resume");
  // An empty file name counts as no file.
  EXPECT_EQ(upload("", "x", true).data, error("Please select a resume file."));

  // A text file is refused with the resume component's sentence.
  const Answer text_ajax = upload("notes.txt", "hello", true);
  EXPECT_EQ(text_ajax.status, 400);
  ASSERT_TRUE(text_ajax.data.is_object());
  const std::string sentence = text_ajax.data["error"];
  EXPECT_FALSE(sentence.empty());
  const Answer text_plain = upload("notes.txt", "hello", false);
  EXPECT_EQ(text_plain.status, 302);
  EXPECT_TRUE(text_plain.location.starts_with("/settings?resume_error=")) << text_plain.location;
  EXPECT_TRUE(text_plain.location.ends_with("#resume")) << text_plain.location;
  // The page shows that sentence in the resume section, escaped.
  std::string encoded;
  for (const char c : sentence) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') {
      encoded += c;
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned char>(c));
      encoded += buffer;
    }
  }
  EXPECT_EQ(text_plain.location, "/settings?resume_error=" + encoded + "#resume");
}

TEST_F(SettingsEndpointsTest, ResumeDeleteAnswersByMarker) {
  const Answer ajax = send("POST", "/settings/resume/delete", {}, {{"X-Brindlewick-Ajax", "1"}});
  EXPECT_EQ(ajax.status, 200);
  EXPECT_EQ(ajax.data, (json{{"ok", true}}));
  const Answer plain = send("POST", "/settings/resume/delete", {}, BROWSER);
  EXPECT_EQ(plain.status, 302);
  EXPECT_EQ(plain.location, "/settings?resume_deleted=1#resume");
}

TEST_F(SettingsEndpointsTest, AiEndpointsCheckTheProvider) {
  EXPECT_EQ(send("GET", "/settings/ai/status/OpenAI").data, (json{{"ok", true}, {"configured", false}}));
  EXPECT_EQ(send("GET", "/settings/ai/status/anthropic").status, 200);
  const Answer unknown = send("GET", "/settings/ai/status/Gemini");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.data, error("Unsupported AI provider: gemini"));

  struct Case {
    Fields fields;
    const char* message;
  };
  const std::vector<Case> refused = {
      {{{"ai_provider", "gemini"}, {"ai_api_key", "sk-0123456789abcdefghij"}}, "Unsupported AI provider."},
      {{{"ai_api_key", "sk-0123456789abcdefghij"}}, "Unsupported AI provider."},
      {{{"ai_provider", " OpenAI "}, {"ai_api_key", "   "}}, "Please enter an API key."},
  };
  for (const auto& c : refused) {
    const Answer a = send("POST", "/settings/ai/save", c.fields);
    EXPECT_EQ(a.status, 400) << c.message;
    EXPECT_EQ(a.data, error(c.message));
  }

  // No case folding on the delete path.
  for (const char* path : {"/settings/ai/delete/OpenAI", "/settings/ai/delete/gemini"}) {
    const Answer a = send("POST", path);
    EXPECT_EQ(a.status, 400) << path;
    EXPECT_EQ(a.data, error("Unsupported AI provider."));
  }
  // A key of the wrong form is refused by the provider layer's sentence.
  const Answer malformed = send("POST", "/settings/ai/save", {{"ai_provider", "openai"}, {"ai_api_key", "abc"}});
  EXPECT_EQ(malformed.status, 400);
  EXPECT_TRUE(malformed.data["error"].get<std::string>().starts_with("That doesn't look like a valid API key."));

  const std::string key = "sk-0123456789abcdefghijklmnop";
  const Answer stored =
      send("POST", "/settings/ai/save", {{"ai_provider", " Anthropic "}, {"ai_api_key", "sk-ant-" + key}});
  EXPECT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.data, (json{{"ok", true}, {"provider", "anthropic"}, {"configured", true}}));
  EXPECT_EQ(stored.body.find(key), std::string::npos);
  EXPECT_EQ(send("GET", "/settings/ai/status/anthropic").data, (json{{"ok", true}, {"configured", true}}));
  const Answer page = send("GET", "/settings");
  EXPECT_EQ(page.body.find(key), std::string::npos);

  const Answer removed = send("POST", "/settings/ai/delete/anthropic");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.data, (json{{"ok", true}, {"provider", "anthropic"}, {"configured", false}}));
  EXPECT_EQ(send("GET", "/settings/ai/status/anthropic").data, (json{{"ok", true}, {"configured", false}}));
}

TEST_F(SettingsEndpointsTest, APlainBrowserPostComesBackToTheSection) {
  const std::map<std::string, std::string> browser = {{"Accept", "text/html,application/xhtml+xml"}};
  const Answer saved =
      send("POST", "/settings/save", {{"section", "salary"}, {"minimum_base_salary", "90,000"}}, browser);
  EXPECT_EQ(saved.status, 302);
  EXPECT_EQ(saved.location, "/settings?section=salary&saved=1#salary");
  EXPECT_EQ(load_profile()["hard_constraints"]["minimum_base_salary"], 90000);

  const Answer refused =
      send("POST", "/settings/save", {{"section", "travel"}, {"maximum_travel_percent", "200"}}, browser);
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.location,
            "/settings?section=travel&error=Maximum%20travel%20must%20be%20between%200%25%20and%20100%25.#travel");
  const Answer page =
      send("GET", "/settings?section=travel&error=Maximum%20travel%20must%20be%20between%200%25%20and%20100%25.");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Maximum travel must be between 0% and 100%."), std::string::npos);

  const Answer parallel =
      send("POST", "/settings/save", {{"section", "ai-requests"}, {"max_parallel_requests", "9"}}, browser);
  EXPECT_EQ(parallel.location,
            "/settings?section=ai-requests&error=Parallel%20AI%20requests%20must%20be%20a%20whole%20number%20from%201%"
            "20to%208.#ai-requests");
  EXPECT_EQ(
      send("POST", "/settings/save", {{"section", "ai-requests"}, {"max_parallel_requests", "2"}}, browser).location,
      "/settings?section=ai-requests&saved=1#ai-requests");
  EXPECT_EQ(load_profile()["ai"]["max_parallel_requests"], 2);
  // The page shows the stored value and keeps the other AI settings.
  EXPECT_NE(send("GET", "/settings").body.find("name=\"max_parallel_requests\" value=\"2\""), std::string::npos);
  EXPECT_TRUE(load_profile()["ai"]["models"].is_object());

  EXPECT_NE(send("GET", "/settings").body.find("name=\"max_parallel_boards\" value=\"4\""), std::string::npos);
  EXPECT_EQ(send("POST", "/settings/save", {{"section", "search"}, {"max_parallel_boards", "1"}}, browser).location,
            "/settings?section=search&saved=1#search");
  EXPECT_EQ(load_profile()["scan"]["max_parallel_boards"], 1);
  EXPECT_NE(send("GET", "/settings").body.find("name=\"max_parallel_boards\" value=\"1\""), std::string::npos);

  // Scripts and programs keep getting JSON, with or without the marker.
  EXPECT_EQ(send("POST", "/settings/save", {{"maximum_travel_percent", "200"}}, {{"X-Brindlewick-Ajax", "1"}}).status,
            400);
  // An unknown section falls back to the one the endpoint belongs to.
  EXPECT_EQ(send("POST", "/settings/target-role/delete", {{"section", "<x>"}, {"index", "9"}}, browser).location,
            "/settings?section=job-titles&error=Job%20title%20no%20longer%20exists.#job-titles");
}

TEST_F(SettingsEndpointsTest, TheSettingsPageShowsTheProfileEscaped) {
  save({{"target_role", "a\"<script>alert(1)</script>"}, {"city", "<b>Town</b>"}, {"state", "ca"}});
  const Answer page = send("GET", "/settings");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(page.body.find("a&quot;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>Town</b>"), std::string::npos);
  EXPECT_NE(page.body.find("<option value=\"CA\" selected>California</option>"), std::string::npos);
  for (const char* id : {"id=\"location\"", "id=\"work\"", "id=\"salary\"", "id=\"travel\"", "id=\"learning\"",
                         "id=\"job-titles\"", "id=\"work-countries\"", "id=\"resume\"", "id=\"ai\"",
                         "id=\"suggest-titles-button\"", "id=\"title-suggestions\"", "id=\"add-title-form\"",
                         "id=\"new-title-input\"", "/static/title_suggestions.js", "/static/settings.js"}) {
    EXPECT_NE(page.body.find(id), std::string::npos) << id;
  }
}

TEST_F(SettingsEndpointsTest, AcceptingTheTermsNeedsTheTick) {
  const ordered_json before = load_profile();
  for (const Fields& fields : {Fields{}, Fields{{"accept_terms", "off"}}, Fields{{"accept_terms", "yes"}}}) {
    const Answer a = send("POST", "/getting-started/accept-terms", fields);
    EXPECT_EQ(a.status, 302);
    // Back to the page, which says beside the button what was missing.
    EXPECT_EQ(a.location, "/getting-started?terms_unticked=1#step-terms");
    EXPECT_EQ(load_profile(), before);
  }
  const Answer unticked = send("GET", "/getting-started?terms_unticked=1");
  EXPECT_NE(unticked.body.find("id=\"accept-terms-message\" role=\"alert\">Please tick the box to accept the terms of "
                               "use first.</p>"),
            std::string::npos);
  EXPECT_NE(unticked.body.find("aria-describedby=\"accept-terms-message\""), std::string::npos);
  EXPECT_EQ(send("GET", "/getting-started").body.find("accept-terms-message"), std::string::npos);
  const Answer accepted = send("POST", "/getting-started/accept-terms", {{"accept_terms", "on"}});
  EXPECT_EQ(accepted.location, "/getting-started");
  const ordered_json terms = load_profile()["terms"];
  EXPECT_EQ(terms["accepted_version"], "2026-08-31");
  const std::string at = terms["accepted_at"];
  EXPECT_EQ(at.size(), 32u) << at;  // 2026-08-31T12:00:00.000000+00:00
  EXPECT_TRUE(at.ends_with("+00:00")) << at;
  const Answer page = send("GET", "/getting-started");
  EXPECT_NE(page.body.find("You accepted the terms of use on"), std::string::npos);
  EXPECT_EQ(page.body.find("name=\"accept_terms\""), std::string::npos);
}

TEST_F(SettingsEndpointsTest, ResourcesPageShowsTheShippedCategories) {
  const Answer shipped = send("GET", "/resources");
  EXPECT_EQ(shipped.status, 200);
  EXPECT_NE(shipped.body.find("Salary research"), std::string::npos);
}

}  // namespace
}  // namespace bw::web
