// Exclusion suggestions: pass events, thresholds, dismissals and the current
// decision figures.
#include "companies/suggestions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "companies/catalog.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw {
namespace {

// The order of these ids matters to the sorting test: ACME_ID, GAMMA_ID, BETA_ID ascending, which
// differs from the order of the names. UNKNOWN_ID is left out of every catalog the tests save.
const char* ACME_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* BETA_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char* GAMMA_ID = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const char* UNKNOWN_ID = "9a9a9a9a-2fa1-41d2-883f-0016d3cca427";

ordered_json company(const std::string& id, const std::string& name, const std::string& slug) {
  ordered_json c = ordered_json::object();
  c["id"] = id;
  c["name"] = name;
  c["excluded"] = false;
  c["website"] = "https://" + slug + ".example";
  c["industry_category"] = "Software & Technology";
  c["type"] = "Private";
  c["board_type"] = "greenhouse";
  c["board_url"] = "https://job-boards.greenhouse.io/" + slug;
  return c;
}

// Keeps the order in which the suggestions are returned, so comparing the result checks ranking as
// well as membership.
std::vector<std::string> suggested_ids() {
  std::vector<std::string> ids;
  for (const auto& s : load_company_suggestions()) ids.push_back(s.company_id);
  return ids;
}

void record_passes(const std::string& id, int n) {
  for (int i = 0; i < n; ++i) record_company_pass(id);
}

// Reads the event counter straight from its table, past thresholds, dismissals and the catalog. It
// gives -1 when the company has no row, which is distinct from a stored zero.
std::int64_t stored_pass_count(const std::string& id) {
  return with_unit_of_work([&](UnitOfWork& uow) {
    SQLite::Statement query(uow.db(), "SELECT pass_count FROM company_passes WHERE company_id = ?");
    query.bind(1, id);
    return query.executeStep() ? query.getColumn(0).getInt64() : -1;
  });
}

std::int64_t count_rows(const std::string& sql) {
  return with_unit_of_work([&](UnitOfWork& uow) { return uow.db().execAndGet(sql).getInt64(); });
}

// Puts raw JSON text in place of the threshold, so wrong types such as "\"ten\"" or "[3]" reach
// the profile file. The old value is taken to run from the key to the next comma, line break or
// closing brace, so a value containing one of those would be cut short by a later call. A missing
// key fails the test, but the assertion leaves only this helper.
void set_threshold_text(const std::string& value_json) {
  ordered_json profile = load_profile();
  std::string text = dump_document(profile);
  const std::string key = "\"company_suggestion_threshold\": ";
  const auto at = text.find(key);
  ASSERT_NE(at, std::string::npos);
  const auto end = text.find_first_of(",\n}", at + key.size());
  text.replace(at + key.size(), end - at - key.size(), value_json);
  test::write_file(paths().PROFILE_FILE, text);
}

// A job of the company with the given decision (none: undecided).
std::int64_t add_job(const std::string& company_id, const std::optional<std::string>& decision) {
  // Keeps counting across calls, so each job gets its own source id and URL and is saved as a new
  // job instead of matching an earlier one.
  static int serial = 0;
  Job job;
  job.source = "greenhouse";
  job.source_job_id = "job-" + std::to_string(++serial);
  job.title = "Engineer";
  job.company = "Company";
  job.company_id = company_id;
  job.url = "https://jobs.example/" + job.source_job_id;
  // The job has to be saved first, because the evaluation row inserted next refers to its id.
  const std::int64_t id = *save_job(job).job.id;
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    SQLite::Statement insert(uow.db(),
                             "INSERT INTO evaluations (job_id, state, user_decision) VALUES (?, 'active', ?)");
    insert.bind(1, id);
    bind_optional(insert, 2, decision);
    insert.exec();
  });
  return id;
}

// Changes the decision in the table directly and records no pass event, which lets a test move the
// figures while the event counter stands still.
void set_decision(std::int64_t job_id, const std::optional<std::string>& decision) {
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    SQLite::Statement update(uow.db(), "UPDATE evaluations SET user_decision = ? WHERE job_id = ?");
    bind_optional(update, 1, decision);
    update.bind(2, job_id);
    update.exec();
  });
}

class SuggestionsTest : public ::testing::Test {
 protected:
  // The database is set up after the sandbox reset so that it is created in the new directory, and
  // the catalog is saved last.
  void SetUp() override {
    test::reset_sandbox_roots();
    clear_company_cache();
    setup_database();
    save_companies(CompanyList{company(ACME_ID, "Acme", "acme"), company(BETA_ID, "Beta", "beta"),
                               company(GAMMA_ID, "Gamma", "gamma")});
  }
  // Closes pooled connections, so the next test does not go on using the database of this sandbox.
  void TearDown() override { close_idle_database_connections(); }
};

// Checks both sides of the default threshold of 5: four events give no suggestion, and the fifth
// does.
TEST_F(SuggestionsTest, FifthPassMakesTheCompanyPendingAtTheDefaultThreshold) {
  EXPECT_EQ(load_company_suggestion_threshold(), 5);
  record_passes(ACME_ID, 4);
  EXPECT_TRUE(suggested_ids().empty());
  record_company_pass(ACME_ID);
  EXPECT_EQ(suggested_ids(), std::vector<std::string>{ACME_ID});
  EXPECT_EQ(stored_pass_count(ACME_ID), 5);
}

// A dismissal does not reset the counter but moves the starting point. Dismissed at 5, the company
// needs five further passes: at 9 it stays hidden and at 10 it is back.
TEST_F(SuggestionsTest, DismissalHidesUntilTheThresholdIsReachedAgain) {
  record_passes(ACME_ID, 5);
  dismiss_company_suggestion(ACME_ID);
  EXPECT_TRUE(suggested_ids().empty());
  record_passes(ACME_ID, 4);
  EXPECT_TRUE(suggested_ids().empty()) << "9 passes after a dismissal at 5";
  record_company_pass(ACME_ID);
  EXPECT_EQ(suggested_ids(), std::vector<std::string>{ACME_ID});
}

// Exclusion hides the suggestion without touching the counter, so including the company again
// brings it back with no new pass.
TEST_F(SuggestionsTest, ExcludedCompanyIsNeverSuggestedAndReturnsWhenIncluded) {
  record_passes(ACME_ID, 12);
  update_company(ACME_ID, ordered_json{{"excluded", true}});
  EXPECT_TRUE(suggested_ids().empty());
  update_company(ACME_ID, ordered_json{{"excluded", false}});
  EXPECT_EQ(suggested_ids(), std::vector<std::string>{ACME_ID});
}

// Numbers below 2 are raised to 2, while values that are not numbers fall back to the default of
// 5. A stored true counts as the latter, not as 1.
TEST_F(SuggestionsTest, ThresholdValuesFromTheProfile) {
  struct Case {
    const char* stored;
    int expected;
  };
  const Case cases[] = {{"5", 5}, {"1", 2},       {"0", 2},    {"-4", 2},   {"2", 2},
                        {"7", 7}, {"\"ten\"", 5}, {"null", 5}, {"true", 5}, {"[3]", 5}};
  for (const auto& c : cases) {
    set_threshold_text(c.stored);
    EXPECT_EQ(load_company_suggestion_threshold(), c.expected) << c.stored;
  }
}

// Shows the minimum at work in the suggestions themselves: one pass is not enough although the
// profile says 1.
TEST_F(SuggestionsTest, ThresholdOfOneBehavesAsTwo) {
  set_threshold_text("1");
  record_company_pass(ACME_ID);
  EXPECT_TRUE(suggested_ids().empty());
  record_company_pass(ACME_ID);
  EXPECT_EQ(suggested_ids(), std::vector<std::string>{ACME_ID});
}

// The event counter decides whether a company is suggested; the figures shown come from the
// decisions its jobs hold now. Of the five jobs here, two are PASS, and APPLY_PASS and SAVE add to
// the decisions only, giving 2 of 4; the undecided job counts in neither. Clearing one PASS gives
// 1 of 3, while the counter stays at 5 and the suggestion remains.
TEST_F(SuggestionsTest, FiguresAreCurrentDecisionsNotTheEventCounter) {
  const std::int64_t first = add_job(ACME_ID, "PASS");
  add_job(ACME_ID, "PASS");
  add_job(ACME_ID, "APPLY_PASS");
  add_job(ACME_ID, "SAVE");
  add_job(ACME_ID, std::nullopt);
  add_job(BETA_ID, "PASS");  // another company's job counts for that company only
  record_passes(ACME_ID, 5);

  auto suggestions = load_company_suggestions();
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].company, "Acme");
  EXPECT_EQ(suggestions[0].pass_count, 2);
  EXPECT_EQ(suggestions[0].decision_count, 4);

  set_decision(first, std::nullopt);  // the user clears a PASS
  suggestions = load_company_suggestions();
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].pass_count, 1);
  EXPECT_EQ(suggestions[0].decision_count, 3);
  EXPECT_EQ(stored_pass_count(ACME_ID), 5);
}

// Five events suffice for a suggestion even if no job has a decision, so both figures can be zero
// and callers must not divide by decision_count unchecked.
TEST_F(SuggestionsTest, CompanyWithoutDecidedJobsCountsZero) {
  record_passes(GAMMA_ID, 5);
  const auto suggestions = load_company_suggestions();
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].pass_count, 0);
  EXPECT_EQ(suggestions[0].decision_count, 0);
}

// Beta gets its passes before Gamma, so the tie at 6 is settled by id and not by the order of
// recording.
TEST_F(SuggestionsTest, OrderIsByCountThenIdAscending) {
  record_passes(BETA_ID, 6);
  record_passes(GAMMA_ID, 6);
  record_passes(ACME_ID, 8);
  // GAMMA_ID sorts before BETA_ID ("1b4e..." < "7c9e...").
  EXPECT_EQ(suggested_ids(), (std::vector<std::string>{ACME_ID, GAMMA_ID, BETA_ID}));
}

// Both left-out companies have 9 passes, well over the threshold, so only the catalog lookup can
// have dropped them: one id is not in it and the other has a name of blanks. The padding around
// "Acme" is gone in the suggestion.
TEST_F(SuggestionsTest, CompaniesMissingFromTheCatalogOrWithBlankNamesAreLeftOut) {
  record_passes(UNKNOWN_ID, 9);
  ordered_json blank = company(BETA_ID, "Beta", "beta");
  blank["name"] = "   ";
  save_companies(CompanyList{company(ACME_ID, "  Acme  ", "acme"), blank});
  record_passes(BETA_ID, 9);
  record_passes(ACME_ID, 5);
  const auto suggestions = load_company_suggestions();
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].company_id, ACME_ID);
  EXPECT_EQ(suggestions[0].company, "Acme");
}

// With no counter row there is nothing to dismiss, and none is created. The next five passes
// therefore reach the threshold as if the dismissal had not happened.
TEST_F(SuggestionsTest, DismissingWithoutPassEventsChangesNothing) {
  dismiss_company_suggestion(ACME_ID);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM company_passes"), 0);
  record_passes(ACME_ID, 5);
  EXPECT_EQ(suggested_ids(), std::vector<std::string>{ACME_ID});
}

// An id of blanks is dropped without an error and leaves no row behind.
TEST_F(SuggestionsTest, BlankIdRecordsNothing) {
  record_company_pass("   ");
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM company_passes"), 0);
}

// Several processes add to one counter at the same time. If an increment were a separate read and
// write, two processes could store the same value and the total would fall short of 4 * 25 = 100.
TEST_F(SuggestionsTest, ConcurrentEventsFromSeveralProcessesAreAllCounted) {
  constexpr int CHILDREN = 4;
  constexpr int EACH = 25;
  close_idle_database_connections();  // children must not share the parent's connection
  std::vector<pid_t> children;
  for (int i = 0; i < CHILDREN; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // An exception must not leave the child's branch, or the child would carry on running the
      // test as a second copy of the parent. It is turned into an exit status that the parent
      // checks.
      int status = 0;
      try {
        record_passes(ACME_ID, EACH);
        close_idle_database_connections();
      } catch (...) {
        status = 1;
      }
      // _Exit ends the child without running exit handlers or static destructors, which belong to
      // the parent's copy of the test program.
      std::_Exit(status);
    }
    children.push_back(pid);
  }
  // Waiting for every child before reading the counter ensures that all events are in. The exit
  // status is meaningful only after a normal exit, so WIFEXITED is tested first.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(stored_pass_count(ACME_ID), CHILDREN * EACH);
}

}  // namespace
}  // namespace bw
