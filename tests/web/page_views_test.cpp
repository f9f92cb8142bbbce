// The template data of the about, companies and maintenance pages, built
// from plain inputs without HTTP.
#include <gtest/gtest.h>

#include "ats/registry.h"
#include "web/views/about_view.h"
#include "web/views/companies_view.h"
#include "web/views/maintenance_view.h"

namespace bw::web {
namespace {

// Reads one string for comparison. An absent key, or one holding something other than a string,
// comes back as "<key missing>", so a failed EXPECT_EQ names the key instead of crashing on a null
// pointer.
std::string text_at(const mustache::data& view, const std::string& key) {
  const mustache::data* value = view.get(key);
  return value && value->is_string() ? value->string_value() : "<" + key + " missing>";
}

// An absent key and a value that is not true both read as false. EXPECT_FALSE on this therefore
// accepts either; tests that need the key to be absent check view.get directly.
bool flag(const mustache::data& view, const std::string& key) {
  const mustache::data* value = view.get(key);
  return value && value->is_true();
}

TEST(AboutView, TitleAndCurrentNavigationEntry) {
  const mustache::data view = about_view();
  EXPECT_EQ(text_at(view, "page_title"), "About");
  EXPECT_TRUE(flag(view, "nav_about"));
  // Every provider of the registry, by name, in alphabetical order.
  const auto& boards = view.get("job_boards")->list_value();
  // Stops the test on a size mismatch, because front() and back() below are undefined on an empty
  // list.
  ASSERT_EQ(boards.size(), SOURCE_REGISTRY.size());
  EXPECT_EQ(boards.front().string_value(), "Ashby");
  EXPECT_EQ(boards.back().string_value(), "Workday");
}

TEST(MaintenanceView, FiguresFollowWhatTheDatabaseCanTell) {
  struct Case {
    const char* name;
    bool exists;
    bool initialized;
    const char* jobs;  // as shown
    bool attention;
  };
  // A file that exists but is not initialized hides its job count behind "Unknown". Without a file
  // the count is still shown as given, and only the attention flag and database_missing tell the
  // difference.
  const Case cases[] = {
      {"ready", true, true, "12", false},
      {"unverifiable file", true, false, "Unknown", true},
      {"no file", false, false, "12", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MaintenanceFacts facts;
    // The same path, size and counts go into each case, so only the two booleans can change the
    // outcome. 1536 bytes divided by 1024 gives the "1.5 KB" expected below.
    facts.stats = {"/data/runtime/brindlewick.db", c.exists, 1536, 12, 7, 40};
    facts.database_initialized = c.initialized;
    facts.backup_dir = "/data/backups";
    const mustache::data view = maintenance_view(facts);
    EXPECT_EQ(text_at(view, "page_title"), "Maintenance");
    const mustache::data& figures = *view.get("stats");
    EXPECT_EQ(text_at(figures, "jobs"), c.jobs);
    EXPECT_EQ(text_at(figures, "database_size"), "1.5 KB");
    EXPECT_EQ(text_at(figures, "database_size_bytes"), "1536");
    EXPECT_EQ(flag(view, "database_needs_attention"), c.attention);
    EXPECT_EQ(flag(view, "database_missing"), !c.exists);
    // Facts without a notice leave the key out altogether, so get returns null.
    EXPECT_FALSE(view.get("notice"));
    // A long path breaks after its separators.
    const auto& parts = figures.get("database_path_parts")->list_value();
    // "/data/runtime/brindlewick.db" splits into "/", "data/", "runtime/" and "brindlewick.db".
    // The assertion guards the fixed indexes used next.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].string_value(), "/");
    EXPECT_EQ(parts[3].string_value(), "brindlewick.db");
  }
  MaintenanceFacts told;
  told.search_running = true;
  // The first member becomes the notice's "ok" flag, so this one is a failure message.
  told.notice = MaintenanceNotice{false, "The saved jobs could not be cleared. Please try again."};
  const mustache::data view = maintenance_view(told);
  EXPECT_TRUE(flag(view, "search_running"));
  EXPECT_EQ(text_at(*view.get("notice"), "text"), "The saved jobs could not be cleared. Please try again.");
  EXPECT_FALSE(flag(*view.get("notice"), "ok"));
}

TEST(MaintenanceView, SizesInUnitsOf1024AndTheAnswersFigures) {
  // Below 1024 the bytes are written out, with a singular for 1. Above that, small figures keep
  // one decimal and larger ones are whole: 23,400,000 / 1,048,576 is about 22.3 and reads "22 MB",
  // while 10 * 1024 reads "10 KB" rather than "10.0 KB". The ULL suffix is needed because a shift
  // by 40 does not fit a 32-bit int.
  const std::pair<std::uintmax_t, const char*> cases[] = {
      {0, "0 bytes"},   {1, "1 byte"},        {812, "812 bytes"},    {1024, "1.0 KB"},
      {1536, "1.5 KB"}, {10 * 1024, "10 KB"}, {23'400'000, "22 MB"}, {3ULL << 40, "3.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(readable_size(bytes), text) << bytes;
  // ordered_json keeps its members in insertion order, so the dump can be compared as exact text,
  // and reordering the members fails the test.
  const ordered_json figures = maintenance_stats_json({"/db", true, 2048, 3, 2, 9});
  EXPECT_EQ(figures.dump(),
            R"({"database_path":"/db","database_exists":true,"database_size":2048,"database_size_text":"2.0 KB",)"
            R"("jobs":3,"evaluations":2,"processed_listings":9})");
}

// The id is derived from the name, so "Beta" is addressed as "Beta-id" further down. The board
// address deliberately has a scheme other than http(s), to check that no link is made from it.
CompanyRecord record(const std::string& name, bool excluded, const std::string& industry) {
  return {{"id", name + "-id"},
          {"name", name},
          {"excluded", excluded},
          {"website", "https://" + name + ".example"},
          {"industry_category", industry},
          {"type", "Private"},
          {"board_type", "lever"},
          {"board_url", "javascript:alert(1)"}};
}

TEST(CompaniesView, RecordsCountsAndTheChoicesOfEachForm) {
  // Beta is put in first, yet Acme is expected at index 0, so the order of rows comes from the
  // listing and not from the catalog. One of the two is excluded, which gives the counts 2, 1 and
  // 1.
  const CompanyList catalog{record("Beta", true, "Not an industry"), record("Acme", false, "Software & Technology")};
  const CompaniesState state{"all", "", 1};
  const CompaniesListing listing = list_companies(catalog, state);
  const mustache::data view = companies_view(listing, state, nullptr);
  EXPECT_EQ(text_at(view, "page_title"), "Companies");
  EXPECT_TRUE(flag(view, "filter_all"));
  EXPECT_EQ(text_at(view, "total_companies"), "2");
  EXPECT_EQ(text_at(view, "excluded_count"), "1");
  EXPECT_EQ(text_at(view, "searching_count"), "1");
  EXPECT_FALSE(view.get("notice"));

  const auto& companies = view.get("companies")->list_value();
  ASSERT_EQ(companies.size(), 2u);
  EXPECT_EQ(text_at(companies[0], "name"), "Acme");
  EXPECT_EQ(text_at(companies[0], "board_name"), "Lever");
  EXPECT_EQ(text_at(companies[0], "website_href"), "https://Acme.example");
  EXPECT_FALSE(companies[0].get("board_href")) << "only http(s) addresses become links";
  EXPECT_TRUE(flag(companies[1], "excluded"));
  EXPECT_FALSE(companies[1].get("editing")) << "no edit form unless asked for";
  // A stored value outside the choices is offered first, selected.
  const CompanyEditForm edit{"Beta-id"};
  const mustache::data editing = companies_view(listing, state, nullptr, &edit);
  const auto& rows = editing.get("companies")->list_value();
  EXPECT_FALSE(rows[0].get("editing"));
  ASSERT_TRUE(rows[1].get("editing"));
  const auto& industries = rows[1].get("editing")->get("industry_options")->list_value();
  // Beta's stored industry is not among the regular choices. If it were left out, a browser would
  // preselect another option, and saving the form could replace the stored value unnoticed.
  EXPECT_EQ(text_at(industries[0], "value"), "Not an industry");
  EXPECT_TRUE(flag(industries[0], "selected"));
  // Starts at 1 because the stored value holds index 0; exactly one option may be selected.
  for (std::size_t i = 1; i < industries.size(); ++i) EXPECT_FALSE(flag(industries[i], "selected"));
}

TEST(CompaniesView, ImportNoticeListsTheRefusedRows) {
  CsvImportResult result;
  result.added = 2;
  result.errors.push_back(
      {4, "Please select a valid industry.", "Gamma", "\u201CFintek\u201D is not one of the industries"});
  // The second member marks an error: false here yields "ok" in the view, and true in the refusal
  // below yields "error".
  const CompaniesNotice notice{"Import finished.", false, result};
  const CompaniesState state;
  const mustache::data view = companies_view(list_companies({}, state), state, &notice);
  EXPECT_FALSE(flag(view, "has_companies"));
  EXPECT_TRUE(flag(*view.get("notice"), "ok"));
  const mustache::data& shown = *view.get("import_result");
  EXPECT_EQ(text_at(shown, "added"), "2");
  EXPECT_EQ(text_at(shown, "refused_count"), "1");
  const auto& refused = shown.get("refused")->list_value();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(text_at(refused[0], "row"), "4");
  EXPECT_EQ(text_at(refused[0], "name"), "Gamma");
  EXPECT_EQ(text_at(refused[0], "detail"), "\u201CFintek\u201D is not one of the industries");

  // A refusal before any row was read carries no result, so import_result has to be absent and not
  // a table of zeros.
  const CompaniesNotice refusal{"Please select a CSV file.", true, std::nullopt};
  const mustache::data refused_view = companies_view(list_companies({}, state), state, &refusal);
  EXPECT_TRUE(flag(*refused_view.get("notice"), "error"));
  EXPECT_FALSE(refused_view.get("import_result"));
}

}  // namespace
}  // namespace bw::web
