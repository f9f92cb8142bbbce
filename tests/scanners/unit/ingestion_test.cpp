// The ingestion pipeline on its own: what is skipped, fetched, stored, put on
// hold and recorded, and the filter summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ats/common/ingestion.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "scan_support/scan_environment.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw {
namespace {

using test::ScanEnvironment;

// Passed with each listing and later compared with the company_id of the stored row.
const std::string COMPANY = "00000000-0000-4000-8000-000000000001";

// A job that passes the scan profile's filters as it stands. Tests change one field at a time, so
// a different outcome can be traced to that field.
Job remote_job(const std::string& id, const std::string& title = "Senior Software Engineer") {
  Job job;
  job.source = "greenhouse";
  job.source_job_id = id;
  job.title = title;
  job.company = "Acme";
  job.url = "https://job-boards.greenhouse.io/acme/jobs/" + id;
  job.location = "Remote - United States";
  job.workplace_type = "remote";
  job.job_type = "full-time";
  job.description = "<p>Build things.</p>";
  return job;
}

// Differs from remote_job() in location and workplace type alone; the title still passes, so the
// job gets as far as the detail and fails on the full filters.
Job onsite_job(const std::string& id) {
  Job job = remote_job(id);
  job.location = "Berlin, Germany";
  job.workplace_type = "onsite";
  return job;
}

// Counts detail requests, so a test can prove that none was made. The fetcher keeps a pointer to
// this object, which must therefore outlive it.
struct Counting {
  int fetches = 0;
  DetailFetcher fetch() {
    return [this] {
      ++fetches;
      return json::object();
    };
  }
};

// The listing id and the job's own source_job_id are separate, so two listings can lead to one
// posting. The title is the one the pre-filter sees before the detail; the normalizer ignores the
// fetched body and returns the prepared job.
IngestionResult ingest(const std::string& id, const Job& job, Counting& counter,
                       std::optional<std::string> title = "Senior Software Engineer") {
  return ingest_listing(
      "greenhouse", COMPANY, id, counter.fetch(), [job](const json&) { return job; }, title);
}

class IngestionTest : public ::testing::Test {
 protected:
  ScanEnvironment env;
};

// Categories are taken from the wording of the reason, so rewording a filter message can move it
// to another category. A shared word is not enough: "could not be confirmed as part-time" goes to
// other, not job_type. An empty reason is other as well.
TEST(RejectionCategoryTest, FirstMatchingRuleInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Role is not one of the candidate's target roles", "title"},
      {"Job is explicitly identified as part-time", "job_type"},
      {"Job is explicitly identified as another employment type", "job_type"},
      {"Maximum base salary is below $120,000", "salary"},
      {"Travel requirement is 30%", "travel"},
      {"Invalid workplace preference", "workplace"},
      {"Job is onsite, not remote", "workplace"},
      {"Hybrid job is not in the candidate's local area", "workplace"},
      {"Onsite job is not in the candidate's local area", "workplace"},
      {"Location is not compatible with the candidate's country (United States)", "country"},
      {"Job's work arrangement could not be confirmed as remote", "other"},
      {"Job's employment type could not be confirmed as part-time", "other"},
      {"", "other"},
  };
  for (const auto& [reason, category] : cases) EXPECT_EQ(rejection_category(reason), category) << reason;
}

// Labels are padded to 25 characters so that the numbers start in one column: "evaluated:" takes
// 10 and gets 15 spaces. Salary has a count of zero and is dropped, and title is printed before
// other although it is given after it.
TEST(FilterSummaryTest, LinesPaddedWithThousandsAndOnlyNonZeroCategoriesInOrder) {
  FilterSummary summary;
  summary.source = "lever";
  summary.evaluated = 1234;
  summary.passed = 4;
  summary.filtered = 1230;
  summary.categories = {{"other", 30}, {"title", 1200}, {"salary", 0}};
  const std::vector<std::string> expected{
      std::string(80, '='),          "HARD FILTER SUMMARY",
      std::string(80, '='),          "evaluated:               1,234",
      "passed_filters:          4",  "filtered:                1,230",
      "Primary rejection reason:",   "  title                  1,200",
      "  other                  30",
  };
  EXPECT_EQ(filter_summary_lines(summary), expected);
}

// Either gap alone suppresses the whole summary: no evaluations with a source named, or an
// evaluation without a source.
TEST(FilterSummaryTest, NothingWithoutEvaluationsOrSource) {
  FilterSummary summary;
  summary.source = "lever";
  EXPECT_TRUE(filter_summary_lines(summary).empty());
  summary.evaluated = 1;
  summary.source.clear();
  EXPECT_TRUE(filter_summary_lines(summary).empty());
}

// A job that passes is stored without an evaluation row; the next test shows that a job put on
// hold does get one.
TEST_F(IngestionTest, PassingJobIsStoredAndRecordedWithoutEvaluation) {
  Counting counter;
  IngestionResult result = ingest("101", remote_job("101"), counter);
  ASSERT_TRUE(result.job);
  EXPECT_TRUE(result.passed_filters);
  EXPECT_FALSE(result.existing);
  EXPECT_FALSE(result.skipped_before_detail);
  EXPECT_EQ(counter.fetches, 1);
  // Records wait in memory until they are flushed, so the status is asked for after this.
  flush_processed_listings();
  EXPECT_EQ(test::processed_status("greenhouse", "101"), "passed");
  auto jobs = test::stored_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].company_id, COMPANY);
  EXPECT_EQ(jobs[0].source_listing_id, "101");
  EXPECT_EQ(test::evaluation_count(), 0u);
}

// The job is kept although it fails: it is stored, its listing is recorded as quarantined, and the
// reasons are saved as the text of a JSON array.
TEST_F(IngestionTest, FailingJobIsStoredOnHoldWithItsReason) {
  Counting counter;
  IngestionResult result = ingest("102", onsite_job("102"), counter);
  ASSERT_TRUE(result.job);
  EXPECT_FALSE(result.passed_filters);
  flush_processed_listings();
  EXPECT_EQ(test::processed_status("greenhouse", "102"), "quarantined");
  // Relies on the returned job carrying the id of its stored row, even for a job on hold.
  auto evaluation = test::evaluation_of(*result.job->id);
  ASSERT_TRUE(evaluation);
  EXPECT_EQ(evaluation->first, "quarantine");
  EXPECT_EQ(evaluation->second, R"(["Job is onsite, not remote"])");
  EXPECT_EQ(filter_summary().categories["workplace"], 1);
}

// Passed and quarantined listings are settled and cost no request. A filtered one goes through the
// whole pipeline again in a new process, and here it passes.
TEST_F(IngestionTest, ProcessedListingsAreSkippedBeforeAnyRequestButFilteredOnesAreLookedAtAgain) {
  record_processed_listing("greenhouse", "passed-1", "passed");
  record_processed_listing("greenhouse", "held-1", "quarantined");
  record_processed_listing("greenhouse", "filtered-1", "filtered");
  flush_processed_listings();
  // Drops what this process remembers, so the skips below have to come from the database.
  env.new_process();

  Counting counter;
  for (const char* id : {"passed-1", "held-1"}) {
    IngestionResult result = ingest(id, remote_job(id), counter);
    EXPECT_TRUE(result.skipped_before_detail) << id;
    EXPECT_TRUE(result.existing) << id;
  }
  EXPECT_EQ(counter.fetches, 0);
  IngestionResult again = ingest("filtered-1", remote_job("filtered-1"), counter);
  EXPECT_FALSE(again.skipped_before_detail);
  EXPECT_TRUE(again.passed_filters);
  EXPECT_EQ(counter.fetches, 1);
  EXPECT_EQ(filter_summary().evaluated, 1);  // skipped listings are not counted
}

// The title alone rules the listing out, so no detail is fetched and no job is stored. The first
// call returns no job but is not reported as skipped; the second is skipped because this process
// has already seen the listing.
TEST_F(IngestionTest, TitlePreFilterRecordsFilteredWithoutDetailAndOnlyOncePerProcess) {
  Counting counter;
  IngestionResult result = ingest("201", remote_job("201"), counter, "Head Chef");
  EXPECT_FALSE(result.job);
  EXPECT_FALSE(result.skipped_before_detail);
  EXPECT_EQ(counter.fetches, 0);
  EXPECT_TRUE(ingest("201", remote_job("201"), counter, "Head Chef").skipped_before_detail);
  EXPECT_EQ(counter.fetches, 0);
  flush_processed_listings();
  EXPECT_EQ(test::processed_status("greenhouse", "201"), "filtered");
  EXPECT_TRUE(test::stored_jobs().empty());
  FilterSummary summary = filter_summary();
  // Stays at 1 after two calls, because a skipped listing does not reach the filters.
  EXPECT_EQ(summary.evaluated, 1);
  EXPECT_EQ(summary.filtered, 1);
  EXPECT_EQ(summary.categories["title"], 1);
}

// No title and an empty title are different: nullopt goes straight to the detail, while "" is put
// to the pre-filter and fails it. The count therefore rises to 1 for the first listing and stays
// there for the second.
TEST_F(IngestionTest, MissingTitleSkipsThePreFilterAndAnEmptyOneIsRefused) {
  Counting counter;
  ingest("301", remote_job("301"), counter, std::nullopt);
  EXPECT_EQ(counter.fetches, 1);
  ingest("302", remote_job("302"), counter, "");
  EXPECT_EQ(counter.fetches, 1);
}

// An id of nothing but spaces counts as blank. It is refused before the detail request, and the
// listing is left unrecorded.
TEST_F(IngestionTest, BlankCompanyIdFailsBeforeTheDetailAndRecordsNothing) {
  Counting counter;
  Job job = remote_job("401");
  EXPECT_THROW(ingest_listing(
                   "greenhouse", "   ", "401", counter.fetch(), [job](const json&) { return job; },
                   std::string("Software Engineer")),
               UserError);
  EXPECT_EQ(counter.fetches, 0);
  flush_processed_listings();
  EXPECT_FALSE(test::processed_status("greenhouse", "401"));
}

// The fetcher's exception passes through to the caller. Nothing is remembered, neither in the
// process nor in the database, so the second call fetches again and attempts reaches 2.
TEST_F(IngestionTest, FailedListingIsNotRecordedAndIsTriedAgain) {
  int attempts = 0;
  auto failing = [&]() -> json {
    ++attempts;
    throw std::runtime_error("detail failed");
  };
  Job job = remote_job("501");
  auto normalize = [job](const json&) { return job; };
  EXPECT_THROW(ingest_listing("greenhouse", COMPANY, "501", failing, normalize, std::nullopt), std::runtime_error);
  EXPECT_THROW(ingest_listing("greenhouse", COMPANY, "501", failing, normalize, std::nullopt), std::runtime_error);
  EXPECT_EQ(attempts, 2);
  flush_processed_listings();
  EXPECT_FALSE(test::processed_status("greenhouse", "501"));
}

// Listings 601 and 601-b lead to the same source_job_id, so there is one row. It ends up with the
// later listing id, and the second result reports the job as existing.
TEST_F(IngestionTest, SecondSightingOfAStoredPostingIsExistingAndTakesTheNewListingId) {
  Counting counter;
  ingest("601", remote_job("job-601"), counter);
  IngestionResult second = ingest("601-b", remote_job("job-601"), counter);
  EXPECT_TRUE(second.existing);
  EXPECT_TRUE(second.passed_filters);
  auto jobs = test::stored_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].source_listing_id, "601-b");
}

// Covers two outcomes: unwanted markup is removed and the job is still stored, while a javascript:
// address makes the store refuse the whole job.
TEST_F(IngestionTest, HostileDescriptionIsSanitisedAndUnsafeAddressIsRefused) {
  Counting counter;
  Job hostile = remote_job("701");
  hostile.description = "<p onclick=\"x()\">Hi<script>alert(1)</script></p>";
  ingest("701", hostile, counter);
  auto jobs = test::stored_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_TRUE(jobs[0].description);
  EXPECT_EQ(jobs[0].description->find("script"), std::string::npos);
  EXPECT_EQ(jobs[0].description->find("onclick"), std::string::npos);

  Job scripted = remote_job("702");
  scripted.url = "javascript:alert(1)";
  EXPECT_THROW(ingest("702", scripted, counter), UserError);
  EXPECT_EQ(test::stored_jobs().size(), 1u);
  // The filters did look at it: the summary counts it like any listing that
  // failed at the store.
  EXPECT_EQ(filter_summary().evaluated, 2);
  flush_processed_listings();
  // The refused listing has no record, so a later scan would look at it again.
  EXPECT_FALSE(test::processed_status("greenhouse", "702"));
}

TEST_F(IngestionTest, CutDescriptionIsStoredCutWithOneWarningNamingThePosting) {
  const std::filesystem::path log = get_logger(LogChannel::SEARCH, "greenhouse").file();
  // The logger lives as long as the process and may hold earlier tests' lines.
  const std::size_t before = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
  Counting counter;
  // The line break in the title must come out as a space in the warning, or the record would
  // spread over two lines.
  Job deep = remote_job("801", "Staff\nEngineer");
  deep.company = "Deep Co";
  deep.description = "<p>About us</p>";
  // The description is 15 bytes of "<p>About us</p>" plus 200,000 times the 5 bytes of "<div>",
  // which gives the 1,000,015 in the warning.
  for (int i = 0; i < 200000; ++i) *deep.description += "<div>";
  ingest("801", deep, counter, std::nullopt);
  Job ordinary = remote_job("802");
  ingest("802", ordinary, counter, std::nullopt);

  auto jobs = test::stored_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) {
    ASSERT_TRUE(job.description);
    if (job.source_job_id == "801") {
      // Checks how the text begins and leaves open where exactly the cut falls. The ordinary job
      // must be stored unchanged.
      EXPECT_TRUE(job.description->starts_with("<p>About us</p><div>"));
    } else {
      EXPECT_EQ(*job.description, "<p>Build things.</p>");
    }
  }
  // Skips what was in the file before this test, so that the count of one warning covers these two
  // jobs alone.
  const std::string text = test::read_file(log).substr(before);
  std::vector<std::string> warnings;
  for (const std::string& line : split(text, '\n'))
    if (line.find("[WARNING]") != std::string::npos) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 1u) << text;
  EXPECT_NE(warnings[0].find("Posting 801 (Deep Co, \"Staff Engineer\"): description of 1,000,015 bytes cut to "),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("(markup nested deeper than 256 levels)"), std::string::npos) << warnings[0];
}

// The first listing leaves a pending record, then the stop file appears. The next listing that
// needs work flushes that record and throws WorkerExit with status 0, before fetching its own
// detail.
TEST_F(IngestionTest, StopRequestFlushesPendingRecordsAndEndsWithStatusZero) {
  test::TempDir dir;
  const auto stop_file = dir / "stop";
  setenv("APP_SCAN_STOP_FILE", stop_file.c_str(), 1);
  Counting counter;
  ingest("801", remote_job("801"), counter);
  EXPECT_GT(pending_processed_listing_count(), 0u);
  test::write_file(stop_file, "");
  // An already processed listing is skipped without looking at the stop file.
  EXPECT_TRUE(ingest("801", remote_job("801"), counter).skipped_before_detail);
  try {
    ingest("802", remote_job("802"), counter);
    ADD_FAILURE() << "no stop";
  } catch (const WorkerExit& exit) {
    EXPECT_EQ(exit.status(), 0);
  }
  // The variable belongs to the whole process, so it is removed before later tests ingest
  // anything.
  unsetenv("APP_SCAN_STOP_FILE");
  // The test makes no flush of its own, so an empty queue and the stored status show that the stop
  // did it.
  EXPECT_EQ(pending_processed_listing_count(), 0u);
  EXPECT_EQ(test::processed_status("greenhouse", "801"), "passed");
  // The one request was for 801; listing 802 was stopped before its detail.
  EXPECT_EQ(counter.fetches, 1);
}

// An unset variable, an empty one and a name with no file behind it all mean no stop. Once the
// file exists it counts even with no content.
TEST(StopRequestTest, OnlyAnExistingNamedFileCounts) {
  test::TempDir dir;
  unsetenv("APP_SCAN_STOP_FILE");
  EXPECT_FALSE(stop_requested());
  setenv("APP_SCAN_STOP_FILE", "", 1);
  EXPECT_FALSE(stop_requested());
  setenv("APP_SCAN_STOP_FILE", (dir / "stop").c_str(), 1);
  EXPECT_FALSE(stop_requested());
  test::write_file(dir / "stop", "");
  EXPECT_TRUE(stop_requested());
  unsetenv("APP_SCAN_STOP_FILE");
}

}  // namespace
}  // namespace bw
