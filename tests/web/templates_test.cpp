/*
 * Checks the rendering of templates by writing small ones into a temporary directory, running them
 * through a TemplateEnvironment and comparing the exact HTML. The fixture lays down the same four
 * files before each test, and a test then overwrites or adds what it needs. Timing matters:
 * partials are found when an environment is constructed, so a test writes its files first unless
 * lateness is the point. Two tests leave the environment aside and call plain filter functions,
 * and others use the shipped templates or load_app_info.
 */
#include "web/templates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/paths.h"
#include "normalize/external_url.h"
#include "support/sandbox.h"
#include "web/views/about_view.h"
#include "web/views/page_view.h"

namespace bw::web {
namespace {

class TemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_sandbox_roots();
    test::write_file(dir_ / "probe.html", probe_text_);
    // The title is escaped with double braces, but page_body takes triple braces because it is
    // HTML that has already been rendered; escaping it here would show its tags as text.
    test::write_file(dir_ / "layout.html", "<title>{{page_title}}</title><main>{{{page_body}}}</main>{{app_name}}");
    test::write_file(dir_ / "uses_partial.html", "[{{> badge}}]");
    // The leading underscore and the extension are not part of the partial's name: {{> badge}}
    // finds _badge.html.
    test::write_file(dir_ / "_badge.html", "<b>{{label}}</b>");
  }
  // Builds a new environment on every call, so partials written before the call are found.
  TemplateEnvironment env() const { return TemplateEnvironment(dir_.path(), {"Brindlewick", "1.2.3"}); }
  // Overwrites probe.html before making the environment, so each case renders its own text and
  // nothing from the case before.
  std::string render(const std::string& text, const ordered_json& values) {
    test::write_file(dir_ / "probe.html", text);
    return env().render("probe.html", to_template_data(values));
  }
  test::TempDir dir_;
  std::string probe_text_ = "{{x}}";
};

TEST_F(TemplatesTest, ValuesAndFiltersAreEscaped) {
  const std::string hostile = "a\"<script>alert(1)</script>";
  struct Case {
    const char* text;
    ordered_json values;
    std::string expected;
  };
  // The provider cases show the order of work: the section text is trimmed, looked up, then
  // escaped. " anthropic" becomes "Anthropic", while the unknown " <other> " passes through as
  // "&lt;other&gt;". A value from the page wins over a global of the same name, and a null counts
  // as false, so {{^none}} prints its dash.
  const Case cases[] = {
      {"{{x}}", {{"x", hostile}}, "a&quot;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"{{#provider_display_name}}{{p}}{{/provider_display_name}}", {{"p", "openai"}}, "OpenAI"},
      {"{{#provider_display_name}}{{p}}{{/provider_display_name}}", {{"p", " anthropic"}}, "Anthropic"},
      {"{{#provider_display_name}}{{p}}{{/provider_display_name}}", {{"p", " <other> "}}, "&lt;other&gt;"},
      {"{{#localtime}}{{t}}{{/localtime}}", {{"t", "not a time"}}, "not a time"},
      {"{{app_name}} {{app_version}}", {}, "Brindlewick 1.2.3"},
      {"{{app_name}}", {{"app_name", "Page wins"}}, "Page wins"},
      {"{{#items}}<{{name}}>{{/items}}{{^none}}-{{/none}}",
       {{"items", {{{"name", "a"}}, {{"name", "b"}}}}, {"none", nullptr}},
       "<a><b>-"},
      {"{{n}} {{#flag}}yes{{/flag}}", {{"n", 42}, {"flag", true}}, "42 yes"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text, c.values), c.expected) << c.text;
}

// The filters no template uses are there for view models, as plain functions.
TEST(TemplateFilters, PlainFunctionsForViewModels) {
  // Only one level is undone: "&amp;amp;" becomes "&amp;", not a bare ampersand.
  EXPECT_EQ(filter_unescape("Caf&eacute; &lt;b&gt; &amp;amp;"), "Café <b> &amp;");
  EXPECT_EQ(safe_external_url("javascript:alert(1)"), std::nullopt);
  // An accepted URL comes back unchanged, quotes included, so it still needs escaping when it is
  // put into HTML.
  EXPECT_EQ(safe_external_url("https://a.example/?q=1&r=\"2\""), "https://a.example/?q=1&r=\"2\"");
  EXPECT_EQ(ui_icon("search"), "/icons/ui/search.png");
  EXPECT_EQ(filter_fromjson(R"(["Python", "<SQL>"])"), (json{"Python", "<SQL>"}));
  // Text that does not parse gives nullopt instead of an exception.
  EXPECT_EQ(filter_fromjson("not json"), std::nullopt);
}

TEST_F(TemplatesTest, GlobalsAreOnlyWhatTemplatesUse) {
  const mustache::data globals = env().globals();
  // "badge" is listed because partials live among the globals, under the name a template calls
  // them by.
  for (const char* name : {"app_name", "app_version", "localtime", "provider_display_name", "badge"}) {
    EXPECT_TRUE(globals.get(name)) << name;
  }
  for (const char* name : {"success_emoji", "good_match_label", "decision_apply", "ui_pass_decisions",
                           "ai_recommendation_fail", "unescape", "fromjson", "ui_icon", "safe_external_url"}) {
    EXPECT_FALSE(globals.get(name)) << name;
  }
  // The partials are found when the environment is made; their text is read on first use.
  const TemplateEnvironment made = env();
  // Written after the environment was made, so {{> late}} is an unknown name and renders as
  // nothing. late_user.html is just as new but is found, since pages are looked up by file name at
  // render time.
  test::write_file(dir_ / "_late.html", "late");
  test::write_file(dir_ / "late_user.html", "[{{> late}}][{{> badge}}]");
  EXPECT_EQ(made.render("late_user.html", to_template_data(ordered_json{{"label", "x"}})), "[][<b>x</b>]");
}

TEST_F(TemplatesTest, LocaltimeTakesZonelessTimesAsUtc) {
  // TZ belongs to the whole process, and tzset makes the C library take up the new value.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Berlin is one hour ahead of UTC in January, so 12:00 read as UTC becomes 13:00.
  EXPECT_EQ(filter_localtime("2025-01-15 12:00:00.000000"), "2025-01-15 13:00");
  // An explicit offset is honoured: 12:00+02:00 is 10:00 UTC, and Berlin summer time brings it
  // back to 12:00.
  EXPECT_EQ(filter_localtime("2025-07-15T12:00:00+02:00"), "2025-07-15 12:00");
  EXPECT_EQ(filter_localtime(std::nullopt), std::nullopt);
  unsetenv("TZ");
  tzset();
}

TEST_F(TemplatesTest, PageRendersInsideTheLayoutWithPartials) {
  test::write_file(dir_ / "probe.html", "<p>{{greeting}}</p>[{{> badge}}]");
  mustache::data values = page_view("Hello <you>", "about");
  values.set("greeting", "hi & bye");
  values.set("label", "<new>");
  const std::string html = env().render_page("probe.html", values);
  // Each value is escaped exactly once. The greeting is escaped in the page and then inserted raw
  // by the layout; a second pass would give "&amp;amp;". The partial reads label from the page's
  // own values.
  EXPECT_EQ(html, "<title>Hello &lt;you&gt;</title><main><p>hi &amp; bye</p>[<b>&lt;new&gt;</b>]</main>Brindlewick");
}

TEST_F(TemplatesTest, MissingTemplatesAndBadNamesFail) {
  EXPECT_THROW(env().render("missing.html", mustache::data()), std::runtime_error);
  // A name that leaves the directory is refused with invalid_argument, which is not a
  // runtime_error, so this cannot be met by the missing-file failure above.
  EXPECT_THROW(env().render("../layout.html", mustache::data()), std::invalid_argument);
  test::write_file(dir_ / "broken.html", "{{#open}}never closed");
  EXPECT_THROW(env().render("broken.html", mustache::data()), std::runtime_error);
}

// One environment serves every request thread; each keeps parsed templates
// of its own, and a failed render leaves none behind.
TEST_F(TemplatesTest, OneEnvironmentRendersFromManyThreadsAndRecoversFromAFailedRender) {
  test::write_file(dir_ / "probe.html", "<p>{{#rows}}{{n}},{{/rows}}</p>[{{> badge}}]");
  test::write_file(dir_ / "_broken.html", "{{#open}}never closed");
  test::write_file(dir_ / "uses_broken.html", "[{{> broken}}]");
  // Made after _broken.html exists, so the partial is known by name; its unclosed section fails
  // only when a page uses it.
  const TemplateEnvironment shared = env();
  // Gives each thread values no other thread has, so output mixed up between threads cannot match.
  // Thread 3 gets the title T3, the label 3 and the rows 30 to 34.
  const auto page_for = [](int thread) {
    ordered_json values = {{"page_title", "T" + std::to_string(thread)}, {"label", thread}, {"rows", json::array()}};
    for (int n = 0; n < 5; ++n) values["rows"].push_back({{"n", thread * 10 + n}});
    return values;
  };
  const auto expected_for = [](int thread) {
    std::string rows;
    for (int n = 0; n < 5; ++n) rows += std::to_string(thread * 10 + n) + ",";
    const std::string t = std::to_string(thread);
    return "<title>T" + t + "</title><main><p>" + rows + "</p>[<b>" + t + "</b>]</main>Brindlewick";
  };
  std::vector<std::thread> threads;
  // Threads only count mismatches; the assertion waits until they have all been joined.
  std::atomic<int> wrong = 0;
  for (int thread = 0; thread < 8; ++thread) {
    // The thread number is copied because the loop goes on changing it. The rest is held by
    // reference, which is valid because the join below comes before those locals end.
    threads.emplace_back([&, thread] {
      for (int i = 0; i < 50; ++i) {
        if (shared.render_page("probe.html", to_template_data(page_for(thread))) != expected_for(thread)) ++wrong;
        // Runs at i = 0, 10, 20, 30 and 40, so each thread has five failed renders with good ones
        // after them that must still match.
        if (i % 10 == 0) {
          try {
            shared.render("uses_broken.html", mustache::data());
            ++wrong;
          } catch (const std::runtime_error&) {
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_THROW(shared.render("uses_broken.html", mustache::data()), std::runtime_error);
  EXPECT_EQ(shared.render_page("probe.html", to_template_data(page_for(3))), expected_for(3));
}

TEST_F(TemplatesTest, AboutPageRendersFromTheShippedTemplates) {
  // The version is an unusual one, so finding it in the page shows it came from the values passed
  // here.
  const TemplateEnvironment shipped(paths().TEMPLATES_DIR, {"Brindlewick", "9.9.9"});
  const std::string html = shipped.render_page("about.html", about_view());
  EXPECT_NE(html.find("<title>About · Brindlewick</title>"), std::string::npos);
  EXPECT_NE(html.find("About Brindlewick"), std::string::npos);
  EXPECT_NE(html.find("9.9.9"), std::string::npos);
  EXPECT_NE(html.find("href=\"/about\" aria-current=\"page\""), std::string::npos);
  EXPECT_NE(html.find("/static/brindlewick.css"), std::string::npos);
}

TEST_F(TemplatesTest, AppInfoNeedsNonBlankNameAndVersion) {
  // The error is only the start of the message; the check below appends the file path and compares
  // the whole text. The first case also shows that spaces around the name are trimmed.
  const struct Case {
    const char* text;
    const char* error;  // nullptr: loads
  } cases[] = {
      {R"({"app_name": " Brindlewick ", "app_version": "1.0"})", nullptr},
      {R"({"app_name": "  ", "app_version": "1.0"})", "Invalid app_name in "},
      {R"({"app_name": 5, "app_version": "1.0"})", "Invalid app_name in "},
      {R"({"app_name": "B"})", "Invalid app_version in "},
      {R"({"app_name": "B", "app_version": ""})", "Invalid app_version in "},
  };
  for (const auto& c : cases) {
    const auto file = dir_ / "app.default.json";
    test::write_file(file, c.text);
    if (!c.error) {
      const auto info = load_app_info(file);
      EXPECT_EQ(info.app_name, "Brindlewick");
      EXPECT_EQ(info.app_version, "1.0");
      continue;
    }
    try {
      load_app_info(file);
      // Reached only when a bad file loads without throwing.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error + file.string()) << c.text;
    }
  }
}

}  // namespace
}  // namespace bw::web
