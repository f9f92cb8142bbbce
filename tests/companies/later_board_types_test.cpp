// Catalog rules for Workday, SmartRecruiters and Personio boards: pasted
// forms are stored written back, refused ones get the provider's sentence,
// and duplicates are found by the board they name.
#include <gtest/gtest.h>

#include "companies/catalog.h"
#include "companies/csv_import.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "support/sandbox.h"

namespace bw {
namespace {

// Input for add_company() without id or excluded, unlike a stored record. The name becomes part of
// the website, so it should be usable as a host name.
ordered_json record(const std::string& name, const std::string& type, const std::string& url) {
  ordered_json c = ordered_json::object();
  c["name"] = name;
  c["website"] = "https://" + name + ".example";
  c["industry_category"] = "Software & Technology";
  c["type"] = "Private";
  c["board_type"] = type;
  c["board_url"] = url;
  return c;
}

// This really adds the company when nothing is wrong: an "added" result leaves a record behind
// that later calls in the same test can collide with.
std::string refusal(const ordered_json& c) {
  try {
    add_company(c);
  } catch (const UserError& e) {
    return e.what();
  }
  return "added";
}

class LaterBoardTypesTest : public ::testing::Test {
 protected:
  // Starts from an empty catalog, so a duplicate board can only come from a company the test
  // itself has added.
  void SetUp() override {
    test::reset_sandbox_roots();
    clear_company_cache();
    save_companies(CompanyList{});
  }
};

TEST_F(LaterBoardTypesTest, PastedFormsAreSavedWrittenBack) {
  // Name, pasted address and the form expected in the catalog. In the first case the host is
  // lowered, the "en-US" part and everything from /job/ on are dropped, and the site name keeps
  // its case. In the last, "acme-jobs.personio.de" turns into "acme.jobs.personio.de".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"globex", "https://Globex.WD3.myworkdayjobs.com/en-US/Globex_Careers/job/London/X_R-1/apply",
       "https://globex.wd3.myworkdayjobs.com/Globex_Careers"},
      {"initech", "https://wd5.myworkdaysite.com/en-US/recruiting/initech/External/job/X_R-1",
       "https://wd5.myworkdaysite.com/recruiting/initech/External"},
      {"acmegroup", "https://careers.smartrecruiters.com/AcmeGroup/744000161158698-senior-data-engineer?oga=true",
       "https://jobs.smartrecruiters.com/AcmeGroup"},
      {"acme", "https://acme-jobs.personio.de/job/1784203?language=en", "https://acme.jobs.personio.de"},
  };
  // Parallel to cases by index; a new case needs its board type at the same position.
  const std::vector<std::string> types{"workday", "workday", "smartrecruiters", "personio"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, pasted, written] = cases[i];
    const CompanyRecord added = add_company(record(name, types[i], pasted));
    EXPECT_EQ(company_text(added, "board_url"), written);
  }
  // Reads the catalog again, since the loop above only checked the record that add_company()
  // returned.
  for (const auto& stored : *load_companies()) {
    EXPECT_NE(company_text(stored, "board_url").find("https://"), std::string::npos);
    EXPECT_EQ(company_text(stored, "board_url").find("/job/"), std::string::npos);
  }
}

// First come addresses that name no usable board, then addresses that name a board already taken.
// A refused company must not be stored, or its board could be reported as the owner in the second
// half.
TEST_F(LaterBoardTypesTest, RefusedUrlsGetTheProvidersSentenceAndDuplicatesTheirOwner) {
  // Nothing stands between the host and /job/, so the address names no career site.
  EXPECT_EQ(refusal(record("a", "workday", "https://globex.wd3.myworkdayjobs.com/job/London/X_R-1")),
            "Please enter a Workday job board URL such as https://company.wd5.myworkdayjobs.com/Careers.");
  EXPECT_EQ(refusal(record("b", "smartrecruiters", "https://jobs.smartrecruiters.com/ni")),
            "Please enter a SmartRecruiters job board URL such as https://jobs.smartrecruiters.com/Company.");
  EXPECT_EQ(refusal(record("c", "personio", "https://acme.personio.de/")),
            "Please enter a Personio job board URL such as https://company.jobs.personio.de.");
  // A type the catalog does not know gets the general sentence; the provider sentences are for
  // known types with an unsuitable URL.
  EXPECT_EQ(refusal(record("d", "recruitee", "https://acme.recruitee.com/")), "Please select a valid job board.");
  // An empty URL is reported as missing, not as a malformed Workday address.
  EXPECT_EQ(refusal(record("e", "workday", "")), "Please enter the job board URL.");
  EXPECT_EQ(load_companies()->size(), 0u);

  add_company(record("Globex", "workday", "https://globex.wd3.myworkdayjobs.com/Globex_Careers"));
  add_company(record("Acme", "smartrecruiters", "https://jobs.smartrecruiters.com/AcmeGroup"));
  // The address of the provider's job feed names the same board as the public page, although the
  // two texts differ.
  EXPECT_EQ(refusal(record("f", "workday", "https://globex.wd3.myworkdayjobs.com/wday/cxs/globex/Globex_Careers/jobs")),
            "This job board is already assigned to Globex.");
  // Letter case is ignored when boards are compared, even though the stored form keeps the case of
  // the site name.
  EXPECT_EQ(refusal(record("g", "workday", "https://globex.wd3.myworkdayjobs.com/GLOBEX_careers")),
            "This job board is already assigned to Globex.");
  EXPECT_EQ(refusal(record("h", "smartrecruiters", "https://api.smartrecruiters.com/v1/companies/acmegroup/postings")),
            "This job board is already assigned to Acme.");
  // The host is the same but the career site is another one, and that makes it a separate board.
  EXPECT_EQ(refusal(record("i", "workday", "https://globex.wd3.myworkdayjobs.com/Other_Site")), "added");
}

TEST_F(LaterBoardTypesTest, CsvImportFoldsTheTypeWritesBackAndRefusesWithTheSentence) {
  // The adjacent literals join into one line, giving the cell " Workday " with blanks on both
  // sides. It is stored as "workday", so the type is trimmed and lowered before it is looked up.
  const std::string csv =
      "name,website,industry_category,type,board_type,board_url,excluded\n"
      "Globex,https://globex.example,Software,Private, Workday "
      ",https://globex.wd3.myworkdayjobs.com/en-US/Careers/jobs,\n"
      "Bad,https://bad.example,Software,Private,SmartRecruiters,https://jobs.smartrecruiters.com/ni,\n";
  const CsvImportResult result = import_companies_csv(csv);
  EXPECT_EQ(result.added, 1u);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].error,
            "Please enter a SmartRecruiters job board URL such as https://jobs.smartrecruiters.com/Company.");
  const auto companies = load_companies();
  ASSERT_EQ(companies->size(), 1u);
  EXPECT_EQ(company_text(companies->front(), "board_type"), "workday");
  // The import stores the same written-back form as add_company(): the "en-US" part and the
  // trailing /jobs are gone.
  EXPECT_EQ(company_text(companies->front(), "board_url"), "https://globex.wd3.myworkdayjobs.com/Careers");

  // Switching to a new type with no URL keeps the stored one, which the new
  // parser must then accept.
  const CsvImportResult switched = import_companies_csv(
      "name,board_type,board_url\n"
      "Globex,personio,\n");
  ASSERT_EQ(switched.errors.size(), 1u);
  EXPECT_EQ(switched.errors[0].error,
            "Please enter a Personio job board URL such as https://company.jobs.personio.de.");
}

}  // namespace
}  // namespace bw
