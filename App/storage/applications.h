// The user's applications after an Apply: their stages with dated notes,
// free-text notes and the next step. They live in their own SQLite file
// (data/applications.db) holding a copy of what identifies each job, so that
// clearing or repairing the job database never touches them.
//
// Reads never write: a missing file reads as no applications, a damaged one
// as unreadable. The first write after damage, and the server's start, set a
// damaged file aside (renamed, never overwritten) and start a new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/time_util.h"
#include "storage/records.h"

namespace bw {

inline constexpr const char* STAGE_APPLIED = "applied";
inline constexpr const char* STAGE_INTERVIEWING = "interviewing";
inline constexpr const char* STAGE_OFFER = "offer";
inline constexpr const char* STAGE_ACCEPTED = "accepted";
inline constexpr const char* STAGE_REJECTED = "rejected";
inline constexpr const char* STAGE_WITHDRAWN = "withdrawn";

struct ApplicationStageInfo {
  const char* value;  // stored
  const char* label;  // "Interviewing"
};

// The six stages in their order.
const std::vector<ApplicationStageInfo>& application_stages();
// "Interviewing" for "interviewing"; "" for an unknown value.
std::string application_stage_label(std::string_view value);

// A calendar date "YYYY-MM-DD".
using CalendarDate = std::chrono::year_month_day;
// Nothing unless the text is exactly a valid YYYY-MM-DD date.
std::optional<CalendarDate> parse_calendar_date(std::string_view text);
std::string format_calendar_date(CalendarDate date);
// The local calendar date of an instant.
CalendarDate local_date(UtcTime t);
// Days from one date to a later one (negative when earlier).
int days_between(CalendarDate from, CalendarDate to);

struct StageChange {
  std::int64_t id = 0;
  std::string stage;
  std::string date;  // YYYY-MM-DD, chosen by the user
  std::string note;
  std::string recorded_at;  // database date-time, UTC
};

struct Application {
  std::int64_t id = 0;
  // The job as it was when applied for.
  std::string source;
  std::string source_job_id;
  std::string company;
  std::string title;
  std::string url;
  std::optional<std::string> location;
  std::optional<std::string> salary;
  std::optional<std::int64_t> job_id;  // the job's row when last seen (ids restart after a clear)
  std::string stage;                   // of the latest change
  std::string applied_on;              // YYYY-MM-DD
  std::string stage_changed_on;        // date of the latest change
  std::optional<std::string> next_step_on;
  std::string notes;
  std::vector<StageChange> history;  // in the order recorded
};

struct ApplicationList {
  std::vector<Application> applications;  // newest application first
  // The file exists but could not be read; nothing was changed.
  bool unreadable = false;
};

class ApplicationStore {
 public:
  // data/applications.db in the user-data folder of the process's paths.
  static std::filesystem::path file();
  static std::filesystem::path backup_dir();

  ApplicationList list() const;
  std::optional<Application> find(std::int64_t id) const;
  // By the posting's identity; nothing when there is none or the file
  // cannot be read.
  std::optional<Application> find_for_job(const std::string& source, const std::string& source_job_id) const;

  // The application of a job decided Apply, at stage Applied dated by the
  // decision. Recording Apply again changes nothing but the job's row id.
  Application record_apply(const Job& job, UtcTime decided_at) const;

  // Records a move to another stage on the given date (the default today)
  // with an optional note. UserError for an unknown application or stage, a
  // date that is not YYYY-MM-DD or lies after today, and a move to the stage
  // the application already has.
  StageChange move(std::int64_t id, const std::string& stage, const std::string& date, const std::string& note,
                   CalendarDate today) const;
  // Takes back the latest change when it is the one named; the first
  // Applied cannot be taken back.
  void undo(std::int64_t id, std::int64_t change_id) const;
  // Free-text notes (kept as plain text) and the next-step date ("" clears it).
  void update_details(std::int64_t id, const std::string& notes, const std::string& next_step_on) const;
  // Removes the application with its history, after a backup of the file.
  void remove(std::int64_t id) const;
  // Removes the posting's application when it holds nothing the user wrote:
  // only its first Applied, no notes, no next step. Returns whether it did.
  bool remove_if_untouched(const std::string& source, const std::string& source_job_id) const;

  // Server start: a damaged file is set aside and a new one started; an
  // intact one is backed up. Returns the set-aside path when there was one.
  std::optional<std::filesystem::path> check_at_startup() const;
  // Files set aside because they could not be read, newest first.
  static std::vector<std::filesystem::path> set_aside_files();
};

}  // namespace bw
