// The write path of the job database: storing postings once, remembering
// which board listings were handled, the key under which postings share one
// evaluation, and the evaluation rows.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/database.h"
#include "storage/records.h"

namespace bw {

// ---- Jobs ------------------------------------------------------------------

// The columns read_job expects, in its order, for "SELECT <JOB_COLUMNS> FROM jobs".
extern const char* const JOB_COLUMNS;
// A job from the current row of a statement selecting JOB_COLUMNS first
// (columns from first_column on).
Job read_job(SQLite::Statement& statement, int first_column = 0);

std::optional<Job> load_job(UnitOfWork& uow, std::int64_t job_id);

struct SavedJob {
  Job job;  // as stored
  bool created = false;
};

// Stores a new posting or finds the stored one (by source and posting id, then
// by address) in its own unit of work. An existing job only takes the new
// job_type. A uniqueness race with another process returns the winner's row.
SavedJob save_job(const Job& job);

// Records the listing a stored job was found through; returns the stored job
// (or the one handed in when it no longer exists).
Job set_source_listing_id(const Job& job, const std::string& source_listing_id);

// ---- Processed listings ----------------------------------------------------

inline constexpr std::size_t _PROCESSED_LISTING_BATCH_SIZE = 100;

// Listing identifiers of the source that need no new look (status not "filtered").
std::set<std::string> load_processed_listing_ids(const std::string& source);

// Queues a mark; every 100 pending marks are flushed in one statement. When
// the stop-request file exists at that point, the marks are flushed and the
// process ends with status 0. Pending marks are also flushed at normal exit.
void record_processed_listing(const std::string& source, const std::string& listing_id, const std::string& status);

// Writes every pending mark now (insert or update on source and listing id).
// On failure the marks stay pending and the failure propagates.
void flush_processed_listings();

// Number of marks waiting for a flush in this process.
std::size_t pending_processed_listing_count();

// Whether APP_SCAN_STOP_FILE is set, not empty, and names an existing file.
bool scan_stop_requested();

// ---- Role identity ---------------------------------------------------------

// Lower case, runs of anything but a-z and 0-9 as one blank, trimmed.
std::string normalize_job_identity(std::string_view text);

// Postings with equal keys share one AI evaluation.
struct JobRoleKey {
  std::string company_id;
  std::string title;
  std::string company;
  std::string location;
  std::optional<std::int64_t> salary_min;
  std::optional<std::int64_t> salary_max;
  std::optional<int> travel_percent;
  std::string workplace_type;
  std::string description;

  auto operator<=>(const JobRoleKey&) const = default;
  bool operator==(const JobRoleKey&) const = default;
};

// Throws UserError "Job role identity requires a company UUID." for a job
// without a company identifier.
JobRoleKey job_role_key(const Job& job);

// ---- Evaluations -----------------------------------------------------------

extern const char* const EVALUATION_COLUMNS;
Evaluation read_evaluation(SQLite::Statement& statement, int first_column = 0);

std::optional<Evaluation> load_evaluation(UnitOfWork& uow, std::int64_t job_id);

// A one-line JSON array of the strings, non-ASCII as itself.
std::string json_list_text(const std::vector<std::string>& items);

// These change rows inside the caller's unit of work; the caller commits.
// A new active, evaluated row for the job.
Evaluation save_evaluation(UnitOfWork& uow, const Job& job, const EvaluationResult& result);
// Puts the job on hold with its reasons; a user decision stays.
Evaluation save_quarantine_evaluation(UnitOfWork& uow, const Job& job, const std::vector<std::string>& reasons);
// On hold, AI fields cleared (the caller sets the reason).
void mark_quarantine(UnitOfWork& uow, Evaluation& evaluation);
// Active again; nothing else changes.
void mark_active_for_evaluation(UnitOfWork& uow, Evaluation& evaluation);
// Active with the new AI result; reason and decision stay.
void update_evaluation(UnitOfWork& uow, Evaluation& evaluation, const EvaluationResult& result);

// Writes every column of an existing row from the struct (for callers that
// change fields such as the reason or the decision themselves).
void store_evaluation(UnitOfWork& uow, const Evaluation& evaluation);

}  // namespace bw
