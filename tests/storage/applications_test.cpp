/*
 * Tests the application store, the decision hook that feeds it, calendar date parsing and CSV
 * field escaping. Most store tests create a record with a fixed apply, change it through the same
 * store object, then read it back to see what was kept. The damage tests instead plant a broken
 * file in the sandbox's runtime directory and check both what the store reports and what remains
 * on disk. The sandbox paths are shared state, so they are reset before a test touches the file.
 * Calendar dates and CSV output need no stored data.
 */
#include "storage/applications.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>

#include "foundation/csv_writer.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "storage/decisions.h"
#include "storage_fixture.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The parse result is dereferenced unchecked, so pass only valid YYYY-MM-DD literals.
CalendarDate date(const char* text) { return *parse_calendar_date(text); }

class Applications : public ::testing::Test {
 protected:
  // Runs after the fixture, and so store_, has been constructed, and before each test body, so no
  // test sees records left by another.
  void SetUp() override { test::reset_sandbox_roots(); }

  // Every job gets row id 7 whatever the posting id. Two calls with "1" and "2" still make two
  // applications, because the posting's source and its own id tell them apart, not the row id.
  Application apply(const std::string& id = "1") {
    Job job = test::make_job("lever", id);
    job.id = 7;
    job.salary = "CHF 120,000";
    return store_.record_apply(job, *parse_iso_datetime("2026-03-02T09:30:00Z"));
  }

  // Directory order is unspecified, so bare names are sorted to compare as a whole list. The
  // iterator throws if the directory is missing; create it first.
  std::vector<fs::path> data_files() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(paths().DATA_RUNTIME_DIR)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // One store object spans file damage, removal and even a sandbox reset within a test, so its
  // answers must follow the file as it is now.
  ApplicationStore store_;
};

TEST_F(Applications, AnApplyStartsAtAppliedDatedByTheDecisionAndRepeatsChangeNothing) {
  const Application first = apply();
  EXPECT_EQ(first.stage, STAGE_APPLIED);
  // The expected date goes through local_date as well, so the check holds in any time zone.
  EXPECT_EQ(first.applied_on, format_calendar_date(local_date(*parse_iso_datetime("2026-03-02T09:30:00Z"))));
  EXPECT_EQ(first.company, "Acme");
  EXPECT_EQ(first.title, "Staff Engineer 1");
  EXPECT_EQ(first.url, "https://jobs.example.com/lever/1");
  EXPECT_EQ(first.location, "Zürich, Switzerland");
  EXPECT_EQ(first.salary, "CHF 120,000");
  EXPECT_EQ(first.source, "lever");
  EXPECT_EQ(first.source_job_id, "1");
  ASSERT_EQ(first.history.size(), 1u);

  Job again = test::make_job("lever", "1");
  again.id = 42;  // the same posting under a new row after a clear
  const Application second = store_.record_apply(again, *parse_iso_datetime("2026-04-01T09:30:00Z"));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.applied_on, first.applied_on);
  EXPECT_EQ(second.history.size(), 1u);
  // The row link moves from 7 to 42, while the id, date and history stay as the first apply left
  // them.
  EXPECT_EQ(second.job_id, 42);
  EXPECT_EQ(store_.list().applications.size(), 1u);
}

TEST_F(Applications, StageChangesKeepTheirDatesAndNotesAndTheLatestCanBeUndone) {
  const Application a = apply();
  const CalendarDate today = date("2026-03-20");
  const StageChange interview = store_.move(a.id, STAGE_INTERVIEWING, "2026-03-10", "Call with the team\nlead", today);
  EXPECT_EQ(interview.date, "2026-03-10");
  const StageChange offer = store_.move(a.id, STAGE_OFFER, "", "", today);
  EXPECT_EQ(offer.date, "2026-03-20");  // today by default

  Application now = *store_.find(a.id);
  EXPECT_EQ(now.stage, STAGE_OFFER);
  EXPECT_EQ(now.stage_changed_on, "2026-03-20");
  ASSERT_EQ(now.history.size(), 3u);
  EXPECT_EQ(now.history[1].stage, STAGE_INTERVIEWING);
  EXPECT_EQ(now.history[1].note, "Call with the team\nlead");

  struct Refusal {
    std::string stage, date;
    const char* message;
  };
  // The dates are judged against today, 2026-03-20: the 21st is one day too late, 2026-3-1 lacks
  // zero padding and 2026-02-30 does not exist.
  const Refusal refusals[] = {
      {STAGE_OFFER, "", "The application is already at Offer."},
      {"hired", "", "Choose one of the stages."},
      {STAGE_REJECTED, "2026-3-1", "Enter the date as YYYY-MM-DD."},
      {STAGE_REJECTED, "2026-02-30", "Enter the date as YYYY-MM-DD."},
      {STAGE_REJECTED, "2026-03-21", "The date of a stage change cannot lie in the future."},
  };
  for (const auto& r : refusals) {
    try {
      store_.move(a.id, r.stage, r.date, "", today);
      // Reached only if move did not throw. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << r.stage << " " << r.date;
    } catch (const UserError& error) {
      EXPECT_STREQ(error.what(), r.message);
    }
  }
  EXPECT_THROW(store_.move(999, STAGE_OFFER, "", "", today), UserError);

  // Only the latest change goes back, and never the first Applied.
  EXPECT_THROW(store_.undo(a.id, interview.id), UserError);
  store_.undo(a.id, offer.id);
  EXPECT_EQ(store_.find(a.id)->stage, STAGE_INTERVIEWING);
  store_.undo(a.id, interview.id);
  EXPECT_EQ(store_.find(a.id)->stage, STAGE_APPLIED);
  // With both moves undone, history.back() is the opening Applied entry, which must be refused.
  EXPECT_THROW(store_.undo(a.id, store_.find(a.id)->history.back().id), UserError);
}

TEST_F(Applications, NotesAndNextStepAreKeptAsPlainText) {
  const Application a = apply();
  store_.update_details(a.id, "<b>Ask</b> about\r\nthe team", "2026-04-01");
  Application now = *store_.find(a.id);
  // CRLF becomes a single LF and the markup characters stay exactly as typed.
  EXPECT_EQ(now.notes, "<b>Ask</b> about\nthe team");
  EXPECT_EQ(now.next_step_on, "2026-04-01");
  store_.update_details(a.id, "", "");
  // An empty date clears the next step rather than being refused as malformed.
  EXPECT_FALSE(store_.find(a.id)->next_step_on);
  EXPECT_THROW(store_.update_details(a.id, "", "next week"), UserError);
  // Too long or not text: refused with the field named, never cut.
  const std::pair<std::string, std::string> refused[] = {
      {std::string(20001, 'n'), "The notes must be at most 20,000 characters long."},
      {"caf\xC3", "The notes must be valid text."},
  };
  for (const auto& [notes, sentence] : refused) {
    try {
      store_.update_details(a.id, notes, "");
      ADD_FAILURE() << sentence;
    } catch (const UserError& error) {
      EXPECT_EQ(std::string(error.what()), sentence);
    }
  }
  // Exactly 20,000 is accepted, which with the 20,001 case above pins the limit as inclusive.
  store_.update_details(a.id, std::string(20000, 'n'), "");
  EXPECT_EQ(store_.find(a.id)->notes.size(), 20000u);
  try {
    store_.move(a.id, STAGE_INTERVIEWING, "", std::string(2001, 'n'), local_date(now_utc()));
    ADD_FAILURE() << "a long note was taken";
  } catch (const UserError& error) {
    EXPECT_EQ(std::string(error.what()), "The note must be at most 2,000 characters long.");
  }
}

TEST_F(Applications, RemovingOneBacksTheFileUpFirst) {
  const Application a = apply("1");
  apply("2");
  store_.remove(a.id);
  EXPECT_FALSE(store_.find(a.id));
  EXPECT_EQ(store_.list().applications.size(), 1u);
  ASSERT_TRUE(fs::exists(ApplicationStore::backup_dir()));
  const auto backup = fs::directory_iterator(ApplicationStore::backup_dir())->path();
  SQLite::Database copy(backup.string(), SQLite::OPEN_READONLY);
  // Two rows in the copy, against one left in the store, prove the backup was taken before the
  // delete.
  EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM applications").getInt(), 2);
}

TEST_F(Applications, ReadsOfAMissingOrDamagedFileWriteNothing) {
  fs::create_directories(paths().DATA_RUNTIME_DIR);
  EXPECT_TRUE(store_.list().applications.empty());
  EXPECT_FALSE(store_.list().unreadable);
  EXPECT_TRUE(data_files().empty());

  test::write_file(ApplicationStore::file(), "not a database, but the user's only copy");
  const ApplicationList list = store_.list();
  EXPECT_TRUE(list.unreadable);
  EXPECT_FALSE(store_.find_for_job("lever", "1"));
  // Comparing the full listing also catches stray journal, backup or set-aside files that a read
  // might create.
  EXPECT_EQ(data_files(), std::vector<fs::path>{"applications.db"});
  EXPECT_EQ(test::read_file(ApplicationStore::file()), "not a database, but the user's only copy");
}

TEST_F(Applications, ADamagedFileIsSetAsideAtStartOrAtTheNextWrite) {
  // Both routes must keep the damaged bytes. The startup check leaves an empty list, while the
  // write route ends with the one application it was recording.
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "start" : "write");
    test::reset_sandbox_roots();
    fs::create_directories(paths().DATA_RUNTIME_DIR);
    test::write_file(ApplicationStore::file(), "garbage that must survive");
    if (at_start) {
      const auto aside = store_.check_at_startup();
      ASSERT_TRUE(aside);
    } else {
      apply();
    }
    const auto aside = ApplicationStore::set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::read_file(aside.front()), "garbage that must survive");
    EXPECT_FALSE(store_.list().unreadable);
    EXPECT_EQ(store_.list().applications.size(), at_start ? 0u : 1u);
  }
}

TEST_F(Applications, AnIntactFileIsBackedUpAtStart) {
  apply();
  // A false result means nothing was set aside; the backup is still made.
  EXPECT_FALSE(store_.check_at_startup());
  EXPECT_TRUE(ApplicationStore::set_aside_files().empty());
  ASSERT_TRUE(fs::exists(ApplicationStore::backup_dir()));
  EXPECT_EQ(std::distance(fs::directory_iterator(ApplicationStore::backup_dir()), fs::directory_iterator()), 1);
}

class DecisionsAndApplications : public test::StorageTest {};

TEST_F(DecisionsAndApplications, EveryApplyRecordsTheApplicationOnceWhicheverPageDecided) {
  const Job job = save_job(test::make_job("lever", "9")).job;
  const UtcTime decided = *parse_iso_datetime("2026-05-04T12:00:00Z");
  record_job_decision(*job.id, DECISION_APPLY, decided);
  // Thirty hours later falls on another calendar day, so a repeat that overwrote the date would
  // show up below.
  record_job_decision(*job.id, DECISION_APPLY, decided + hours(30));
  auto applications = ApplicationStore().list().applications;
  ASSERT_EQ(applications.size(), 1u);
  EXPECT_EQ(applications.front().applied_on, format_calendar_date(local_date(decided)));
  EXPECT_EQ(applications.front().job_id, job.id);
  // Saving or clearing the job afterwards must not take the application away.
  for (const char* next : {DECISION_SAVE, ACTION_CLEAR}) record_job_decision(*job.id, next, decided + hours(40));
  EXPECT_EQ(ApplicationStore().list().applications.size(), 1u);
}

TEST(CalendarDates, ParseOnlyValidDatesAndCountDays) {
  EXPECT_TRUE(parse_calendar_date("2024-02-29"));
  // Covers 29 February in a common year, month 13, missing padding or dashes, trailing time, empty
  // text and letters.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "20240101", "2024-01-01T00:00", "", "abcd-ef-gh"}) {
    EXPECT_FALSE(parse_calendar_date(bad)) << bad;
  }
  // February 2026 has 28 days, so 27 February to 2 March is 3; swapping the arguments flips the
  // sign.
  EXPECT_EQ(days_between(date("2026-02-27"), date("2026-03-02")), 3);
  EXPECT_EQ(days_between(date("2026-03-02"), date("2026-02-27")), -3);
  EXPECT_EQ(format_calendar_date(date("2026-03-02")), "2026-03-02");
}

TEST(CsvWriter, QuotesWhereNeededAndDisarmsFormulas) {
  struct Case {
    const char* value;
    const char* field;
  };
  // A leading =, +, -, @, tab or carriage return gets an apostrophe so a spreadsheet treats it as
  // text. Quoting is a separate step: the tab case needs only the apostrophe, the carriage return
  // needs both, and the HYPERLINK case also has its inner quotes doubled.
  const Case cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"Zürich", "Zürich"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.value), c.field) << c.value;
  CsvWriter csv;
  csv.row({"a", "b"});
  csv.row({"", "c,d"});
  // Each row ends in CRLF, the last included, and an empty first cell leaves just its comma.
  EXPECT_EQ(csv.text(), "a,b\r\n,\"c,d\"\r\n");
}

}  // namespace
}  // namespace bw
