// The run page's values from a plain input, without HTTP: the link of each
// refusal's target, the glyph and text of each line, the resolved state.
#include "web/views/run_view.h"

#include <gtest/gtest.h>

namespace bw::web {
namespace {

std::string text_of(const mustache::data& view, const std::string& key) {
  const mustache::data* value = view.get(key);
  return value && value->is_string() ? value->string_value() : std::string("<none>");
}

TEST(RunViewTest, ARefusalLinksToTheSettingsItIsAbout) {
  const struct Case {
    const char* target;
    const char* link;
  } cases[] = {{"location", "/settings#location"},
               {"target-roles", "/settings#job-titles"},
               {"", "<none>"},
               {"elsewhere", "<none>"}};
  // An unknown target drops only the link. The message itself must still be shown, so that a
  // refusal never passes without a word.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RunPageInput input;
    input.run_error = "Refused.";
    input.run_error_target = c.target;
    const mustache::data view = run_view(input);
    EXPECT_EQ(text_of(view, "run_error"), "Refused.");
    EXPECT_EQ(text_of(view, "run_error_link"), c.link);
  }
  EXPECT_EQ(text_of(run_view(RunPageInput{}), "run_error"), "<none>");
}

TEST(RunViewTest, TheRunIsDrawnFromItsResolvedStatus) {
  RunPageInput input;
  input.status.running = true;
  input.status.status = "running";
  input.status.current_step = "Scanning";
  input.status.percent = 27;
  input.status.output = {{LineKind::ERROR, "We couldn't search Lever."}, {LineKind::PLAIN, "odd"}};
  input.status.job_count = 1234;
  const mustache::data view = run_view(input);
  EXPECT_EQ(text_of(view, "status"), "running");
  EXPECT_EQ(text_of(view, "state_label"), "Running");
  EXPECT_EQ(text_of(view, "percent"), "27");
  // The view hands over finished text, so 1234 already has its thousands separator here.
  EXPECT_EQ(text_of(view, "job_count"), "1,234");
  const auto& lines = view.get("output")->list_value();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(text_of(lines[0], "kind"), "error");
  EXPECT_EQ(text_of(lines[0], "glyph"), "\u00d7");
  EXPECT_EQ(text_of(lines[1], "kind"), "plain");
  // An explicit false matters in Mustache: a key missing from the line would be looked up in the
  // surrounding view instead.
  EXPECT_TRUE(lines[1].get("has_glyph")->is_false());
}

}  // namespace
}  // namespace bw::web
