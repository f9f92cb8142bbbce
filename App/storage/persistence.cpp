/*
 * Maps jobs and evaluations between table rows and records, and keeps the marks of processed
 * listings. Much of it works by position: the column lists, the readers and the numbered
 * parameters must change together. Functions given a UnitOfWork leave the commit to their caller,
 * while saving a job, setting its listing id and reading or flushing marks open their own. Marks
 * gather in one process-wide map under a mutex and go to the table in batches, and once more at
 * exit; until then they exist in memory only.
 */
#include "storage/persistence.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "foundation/errors.h"
#include "foundation/json_text.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"

namespace bw {

namespace {

// Rows per insert statement of a flush; stays well under SQLite's variable limit.
constexpr std::size_t FLUSH_ROWS_PER_STATEMENT = 500;

// The where text is joined into the SQL, so it must be fixed text with one placeholder, or two
// when b is given; the values are bound. Each distinct text gets its own cached statement.
std::optional<Job> find_job(UnitOfWork& uow, const char* where, const std::string& a, const std::string* b) {
  SQLite::Statement& query = uow.statement(std::string("SELECT ") + JOB_COLUMNS + " FROM jobs WHERE " + where);
  query.bind(1, a);
  if (b != nullptr) query.bind(2, *b);
  if (!query.executeStep()) return std::nullopt;
  Job job = read_job(query);
  // The statement stays cached on the connection after this call; the reset keeps it from resting
  // on its row with the read still open. It comes after read_job because the columns belong to the
  // current row.
  query.tryReset();
  return job;
}

std::optional<Job> find_job_by_source_id(UnitOfWork& uow, const Job& job) {
  return find_job(uow, "source = ? AND source_job_id = ?", job.source, &job.source_job_id);
}

std::optional<Job> find_job_by_url(UnitOfWork& uow, const std::string& url) {
  return find_job(uow, "url = ?", url, nullptr);
}

// Parameters follow the column list by number, so a column added in the middle shifts all those
// after it. The new id must be read on the same connection, before another insert.
std::int64_t insert_job(UnitOfWork& uow, const Job& job, UtcTime discovered_at) {
  SQLite::Statement& insert = uow.statement(
      "INSERT INTO jobs (source, source_job_id, source_listing_id, title, company, company_id, url, "
      "location, salary, salary_min, salary_max, travel_percent, workplace_type, job_type, "
      "archived, description, discovered_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?)");
  insert.bind(1, job.source);
  insert.bind(2, job.source_job_id);
  bind_optional(insert, 3, job.source_listing_id);
  insert.bind(4, job.title);
  insert.bind(5, job.company);
  insert.bind(6, job.company_id);
  insert.bind(7, job.url);
  bind_optional(insert, 8, job.location);
  bind_optional(insert, 9, job.salary);
  bind_optional(insert, 10, job.salary_min);
  bind_optional(insert, 11, job.salary_max);
  bind_optional(insert, 12, job.travel_percent);
  // An empty workplace type is stored as "unknown"; save_job makes the same change to the record
  // it returns, so the two agree.
  insert.bind(13, job.workplace_type.empty() ? std::string("unknown") : job.workplace_type);
  bind_optional(insert, 14, job.job_type);
  insert.bind(15, job.archived ? 1 : 0);
  bind_optional(insert, 16, job.description);
  insert.bind(17, format_utc_datetime(discovered_at));
  insert.exec();
  return uow.db().getLastInsertRowid();
}

std::int64_t required_id(const std::optional<std::int64_t>& id, const char* what) {
  if (!id) throw std::invalid_argument(std::string(what) + " has not been stored");
  return *id;
}

// The four lists are stored as JSON text even when empty, so an empty list from an evaluation
// differs from the NULL that clear_ai_fields leaves. The filter reason and the user's own fields
// are not touched by either.
void set_ai_fields(Evaluation& evaluation, const EvaluationResult& result) {
  evaluation.score = result.score;
  evaluation.ai_recommendation = result.recommendation;
  evaluation.ai_hard_constraint_violations = json_list_text(result.hard_constraint_violations);
  evaluation.ai_fit_reasons = json_list_text(result.fit_reasons);
  evaluation.ai_concerns = json_list_text(result.concerns);
  evaluation.ai_unknowns = json_list_text(result.unknowns);
}

void clear_ai_fields(Evaluation& evaluation) {
  evaluation.score.reset();
  evaluation.ai_recommendation.reset();
  evaluation.ai_hard_constraint_violations.reset();
  evaluation.ai_fit_reasons.reset();
  evaluation.ai_concerns.reset();
  evaluation.ai_unknowns.reset();
}

// Parameters 1 to 13: every column but id, in table order.
void bind_evaluation_columns(SQLite::Statement& statement, const Evaluation& evaluation) {
  // insert_evaluation and store_evaluation share this numbering, which is why the id of an update
  // comes last, as parameter 14.
  statement.bind(1, static_cast<int64_t>(evaluation.job_id));
  statement.bind(2, std::string(evaluation_state_value(evaluation.state)));
  bind_optional(statement, 3, evaluation.score);
  bind_optional(statement, 4, evaluation.hard_filter_reason);
  bind_optional(statement, 5, evaluation.ai_recommendation);
  bind_optional(statement, 6, evaluation.ai_hard_constraint_violations);
  bind_optional(statement, 7, evaluation.ai_fit_reasons);
  bind_optional(statement, 8, evaluation.ai_concerns);
  bind_optional(statement, 9, evaluation.ai_unknowns);
  bind_optional(statement, 10, evaluation.user_decision);
  bind_optional(statement, 11, evaluation.decided_at);
  bind_optional(statement, 12, evaluation.user_rating);
  bind_optional(statement, 13, evaluation.user_feedback);
}

// A job has one evaluation row: inserting a second fails on the unique job_id and the exception
// reaches the caller. Code that may meet an existing row must look first, as
// save_quarantine_evaluation does.
Evaluation insert_evaluation(UnitOfWork& uow, Evaluation evaluation) {
  SQLite::Statement insert(uow.db(),
                           "INSERT INTO evaluations (job_id, state, score, hard_filter_reason, ai_recommendation, "
                           "ai_hard_constraint_violations, ai_fit_reasons, ai_concerns, ai_unknowns, user_decision, "
                           "decided_at, user_rating, user_feedback) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  bind_evaluation_columns(insert, evaluation);
  insert.exec();
  evaluation.id = uow.db().getLastInsertRowid();
  return evaluation;
}

// ---- Pending processed listings ----

using ListingKey = std::pair<std::string, std::string>;

// The newest status per listing, not yet in the table. The mutex guards the registration flag as
// well as the map.
struct PendingListings {
  std::mutex mutex;
  std::map<ListingKey, std::string> marks;
  bool exit_flush_registered = false;
};

// Never destroyed: the exit flush runs after static destructors may have begun.
PendingListings& pending() {
  static PendingListings* instance = new PendingListings();
  return *instance;
}

// An exception leaving an atexit handler would end the process through std::terminate, so a
// standard exception is logged instead.
void flush_at_exit() {
  try {
    flush_processed_listings();
  } catch (const std::exception& error) {
    get_logger(LogChannel::APP).exception("Could not write the pending processed listings at exit", error);
  }
}

void register_exit_flush_locked(PendingListings& state) {
  if (state.exit_flush_registered) return;
  // Built before registering, so that they outlive the exit flush.
  static_cast<void>(paths());
  static_cast<void>(get_logger(LogChannel::APP));
  std::atexit(flush_at_exit);
  state.exit_flush_registered = true;
}

// All batches share one transaction: either every mark is written or none, which lets
// flush_processed_listings put the whole set back after a failure.
void write_marks(const std::vector<std::pair<ListingKey, std::string>>& marks, const std::string& stamp) {
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    for (std::size_t start = 0; start < marks.size(); start += FLUSH_ROWS_PER_STATEMENT) {
      // 1200 marks go out as 500, 500 and 200 rows. Full batches have the same SQL text and so
      // reuse one prepared statement; only a shorter last batch needs another.
      const std::size_t count = std::min(FLUSH_ROWS_PER_STATEMENT, marks.size() - start);
      std::string sql = "INSERT INTO processed_listings (source, source_listing_id, processed_at, status) VALUES ";
      for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
      sql +=
          " ON CONFLICT (source, source_listing_id) DO UPDATE SET status = excluded.status, "
          "processed_at = excluded.processed_at";
      SQLite::Statement& insert = uow.statement(sql);
      int index = 1;
      for (std::size_t i = start; i < start + count; ++i) {
        insert.bind(index++, marks[i].first.first);
        insert.bind(index++, marks[i].first.second);
        insert.bind(index++, stamp);
        insert.bind(index++, marks[i].second);
      }
      insert.exec();
    }
  });
}

// U+001C to U+001F lack Unicode's White_Space property, though Python's str.split() treats them as
// blanks, so they are added by hand.
bool is_identity_space(UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f); }

}  // namespace

// ---- Jobs ------------------------------------------------------------------

const char* const JOB_COLUMNS =
    "id, source, source_job_id, source_listing_id, title, company, company_id, url, location, salary, salary_min, "
    "salary_max, travel_percent, workplace_type, job_type, archived, description, discovered_at";

// Reads 18 columns in the order of JOB_COLUMNS, each position following from the one before. With
// first_column a join can place the job anywhere in its row.
Job read_job(SQLite::Statement& statement, int first_column) {
  int c = first_column;
  Job job;
  job.id = statement.getColumn(c++).getInt64();
  job.source = statement.getColumn(c++).getString();
  job.source_job_id = statement.getColumn(c++).getString();
  job.source_listing_id = optional_text(statement.getColumn(c++));
  job.title = statement.getColumn(c++).getString();
  job.company = statement.getColumn(c++).getString();
  job.company_id = statement.getColumn(c++).getString();
  job.url = statement.getColumn(c++).getString();
  job.location = optional_text(statement.getColumn(c++));
  job.salary = optional_text(statement.getColumn(c++));
  job.salary_min = optional_int64(statement.getColumn(c++));
  job.salary_max = optional_int64(statement.getColumn(c++));
  job.travel_percent = optional_int(statement.getColumn(c++));
  job.workplace_type = statement.getColumn(c++).getString();
  job.job_type = optional_text(statement.getColumn(c++));
  job.archived = statement.getColumn(c++).getInt() != 0;
  job.description = optional_text(statement.getColumn(c++));
  job.discovered_at = from_db_datetime(statement.getColumn(c++));
  return job;
}

std::optional<Job> load_job(UnitOfWork& uow, std::int64_t job_id) {
  SQLite::Statement query(uow.db(), std::string("SELECT ") + JOB_COLUMNS + " FROM jobs WHERE id = ?");
  query.bind(1, static_cast<int64_t>(job_id));
  if (!query.executeStep()) return std::nullopt;
  return read_job(query);
}

SavedJob save_job(const Job& job) {
  // The write lock first: the look-up and the insert then see one state.
  UnitOfWork uow(UnitOfWork::Mode::WRITE);
  if (auto existing = find_job_by_source_id(uow, job)) {
    // A posting seen again refreshes its job type, also to or from NULL; its other stored fields,
    // discovered_at included, stay as they are.
    if (existing->job_type != job.job_type) {
      SQLite::Statement update(uow.db(), "UPDATE jobs SET job_type = ? WHERE id = ?");
      bind_optional(update, 1, job.job_type);
      update.bind(2, static_cast<int64_t>(*existing->id));
      update.exec();
      existing->job_type = job.job_type;
    }
    uow.commit();
    return {*existing, false};
  }

  Job stored = job;
  stored.discovered_at = now_utc();
  if (stored.workplace_type.empty()) stored.workplace_type = "unknown";
  try {
    stored.id = insert_job(uow, job, *stored.discovered_at);
    uow.commit();
    return {stored, true};
  } catch (const SQLite::Exception& error) {
    // Only these two conflicts mean that a matching job is already there; other database errors go
    // on to the caller. The URL case arises when the address is stored under another source or
    // source_job_id, which the look-up above cannot find.
    if (!is_unique_conflict(error, "jobs.source, jobs.source_job_id") && !is_unique_conflict(error, "jobs.url")) throw;
    uow.rollback();
  }
  // Another process stored this posting meanwhile, or another posting has the address.
  if (auto existing = find_job_by_source_id(uow, job)) return {*existing, false};
  if (auto existing = find_job_by_url(uow, job.url)) return {*existing, false};
  throw UserError(
      "Job could not be saved because of a database uniqueness conflict, but the existing job could not be located.",
      ErrorKind::internal);
}

Job set_source_listing_id(const Job& job, const std::string& source_listing_id) {
  if (!job.id) return job;
  return with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    auto stored = load_job(uow, *job.id);
    if (!stored) return job;
    if (stored->source_listing_id != source_listing_id) {
      SQLite::Statement update(uow.db(), "UPDATE jobs SET source_listing_id = ? WHERE id = ?");
      update.bind(1, source_listing_id);
      update.bind(2, static_cast<int64_t>(*stored->id));
      update.exec();
      stored->source_listing_id = source_listing_id;
    }
    return *stored;
  });
}

// ---- Processed listings ----------------------------------------------------

std::set<std::string> load_processed_listing_ids(const std::string& source) {
  // Filtered listings are left out, so a caller does not see them as processed. Only the table is
  // read: marks still pending in memory are missing from the result until they are flushed.
  return with_unit_of_work([&](UnitOfWork& uow) {
    SQLite::Statement query(uow.db(),
                            "SELECT source_listing_id FROM processed_listings WHERE source = ? AND status != ? "
                            "AND source_listing_id IS NOT NULL");
    query.bind(1, source);
    query.bind(2, LISTING_FILTERED);
    std::set<std::string> ids;
    while (query.executeStep()) ids.insert(ids.end(), query.getColumn(0).getString());
    return ids;
  });
}

void record_processed_listing(const std::string& source, const std::string& listing_id, const std::string& status) {
  auto& state = pending();
  std::size_t count = 0;
  {
    // The size is taken under the lock, but the flush waits until the lock is released, because
    // flush_processed_listings takes the same mutex and std::mutex is not recursive.
    std::lock_guard lock(state.mutex);
    register_exit_flush_locked(state);
    state.marks.insert_or_assign(ListingKey{source, listing_id}, status);
    count = state.marks.size();
  }
  if (count < _PROCESSED_LISTING_BATCH_SIZE) return;
  // A stop request is looked for only when a batch is full, where the marks are about to be
  // written anyway. The flush comes before std::exit; if it throws, the process does not exit
  // here.
  if (scan_stop_requested()) {
    flush_processed_listings();
    std::exit(0);
  }
  flush_processed_listings();
}

void flush_processed_listings() {
  auto& state = pending();
  std::map<ListingKey, std::string> taken;
  {
    std::lock_guard lock(state.mutex);
    if (state.marks.empty()) return;
    // Swapping empties the shared map at once, so other threads can go on recording while the
    // database is written without the lock.
    taken.swap(state.marks);
  }
  try {
    std::vector<std::pair<ListingKey, std::string>> marks(taken.begin(), taken.end());
    // The whole flush gets one time stamp: the time of writing, not the time each listing was
    // recorded.
    write_marks(marks, format_utc_datetime(now_utc()));
  } catch (...) {
    std::lock_guard lock(state.mutex);
    // A key recorded again meanwhile keeps its newer status.
    for (auto& [key, status] : taken) state.marks.try_emplace(key, std::move(status));
    throw;
  }
}

// Marks that a running flush has taken are not counted, though they may not be in the table yet.
std::size_t pending_processed_listing_count() {
  auto& state = pending();
  std::lock_guard lock(state.mutex);
  return state.marks.size();
}

// The file's existence is the request; its content is not read. With the error_code overload a
// failed look counts as no request instead of throwing.
bool scan_stop_requested() {
  const char* file = std::getenv("APP_SCAN_STOP_FILE");
  if (file == nullptr || *file == '\0') return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(file), error);
}

// ---- Role identity ---------------------------------------------------------

std::string normalize_job_identity(std::string_view text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  std::string result;
  // A run of other characters becomes one blank, written only before a later letter or digit, so
  // no blank leads or trails: "Senior C++ Engineer (Remote)" gives "senior c engineer remote".
  // Letters outside ASCII count as separators too, so "Zürich" gives "z rich".
  bool pending_blank = false;
  for (const char ch : lower) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      if (pending_blank && !result.empty()) result += ' ';
      pending_blank = false;
      result += ch;
    } else {
      pending_blank = true;
    }
  }
  return result;
}

namespace {

// White-space runs as single blanks, trimmed, as str.split() would.
std::string collapse_white_space(std::string_view text) {
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString collapsed;
  bool pending_blank = false;
  for (int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    // A character outside the basic plane takes two UTF-16 units, so the index moves by 1 or 2.
    i += U16_LENGTH(c);
    if (is_identity_space(c)) {
      pending_blank = true;
      continue;
    }
    if (pending_blank && !collapsed.isEmpty()) collapsed.append(static_cast<UChar>(' '));
    pending_blank = false;
    collapsed.append(c);
  }
  std::string result;
  collapsed.toUTF8String(result);
  return result;
}

}  // namespace

JobRoleKey job_role_key(const Job& job) {
  if (job.company_id.empty()) throw UserError("Job role identity requires a company UUID.", ErrorKind::internal);
  JobRoleKey key;
  key.company_id = job.company_id;
  key.title = normalize_job_identity(job.title);
  key.company = normalize_job_identity(job.company);
  key.location = normalize_job_identity(job.location.value_or(""));
  key.salary_min = job.salary_min;
  key.salary_max = job.salary_max;
  key.travel_percent = job.travel_percent;
  key.workplace_type = job.workplace_type;
  // The description keeps its punctuation and loses only case and spacing differences, so "C++"
  // and "C#" stay apart here, while in a title both become "c".
  key.description = casefold(collapse_white_space(job.description.value_or("")));
  return key;
}

// ---- Evaluations -----------------------------------------------------------

const char* const EVALUATION_COLUMNS =
    "id, job_id, state, score, hard_filter_reason, ai_recommendation, ai_hard_constraint_violations, ai_fit_reasons, "
    "ai_concerns, ai_unknowns, user_decision, decided_at, user_rating, user_feedback";

Evaluation read_evaluation(SQLite::Statement& statement, int first_column) {
  int c = first_column;
  Evaluation evaluation;
  evaluation.id = statement.getColumn(c++).getInt64();
  evaluation.job_id = statement.getColumn(c++).getInt64();
  // Unknown state text reads as ACTIVE, so storing such a record back writes the active value over
  // it.
  evaluation.state = parse_evaluation_state(statement.getColumn(c++).getString()).value_or(EvaluationState::ACTIVE);
  evaluation.score = optional_int(statement.getColumn(c++));
  evaluation.hard_filter_reason = optional_text(statement.getColumn(c++));
  evaluation.ai_recommendation = optional_text(statement.getColumn(c++));
  evaluation.ai_hard_constraint_violations = optional_text(statement.getColumn(c++));
  evaluation.ai_fit_reasons = optional_text(statement.getColumn(c++));
  evaluation.ai_concerns = optional_text(statement.getColumn(c++));
  evaluation.ai_unknowns = optional_text(statement.getColumn(c++));
  evaluation.user_decision = optional_text(statement.getColumn(c++));
  evaluation.decided_at = from_db_datetime(statement.getColumn(c++));
  evaluation.user_rating = optional_int(statement.getColumn(c++));
  evaluation.user_feedback = optional_text(statement.getColumn(c++));
  return evaluation;
}

std::optional<Evaluation> load_evaluation(UnitOfWork& uow, std::int64_t job_id) {
  SQLite::Statement query(uow.db(), std::string("SELECT ") + EVALUATION_COLUMNS + " FROM evaluations WHERE job_id = ?");
  query.bind(1, static_cast<int64_t>(job_id));
  if (!query.executeStep()) return std::nullopt;
  return read_evaluation(query);
}

std::string json_list_text(const std::vector<std::string>& items) {
  // Starting from an empty array makes an empty list come out as [] rather than null.
  json list = json::array();
  for (const auto& item : items) list.push_back(item);
  return dump_one_line(list);
}

Evaluation save_evaluation(UnitOfWork& uow, const Job& job, const EvaluationResult& result) {
  Evaluation evaluation;
  evaluation.job_id = required_id(job.id, "job");
  evaluation.state = EvaluationState::ACTIVE;
  set_ai_fields(evaluation, result);
  return insert_evaluation(uow, std::move(evaluation));
}

Evaluation save_quarantine_evaluation(UnitOfWork& uow, const Job& job, const std::vector<std::string>& reasons) {
  const std::int64_t job_id = required_id(job.id, "job");
  // An existing row is changed in place, so the user's decision, rating and feedback survive while
  // the evaluation's results go.
  if (auto existing = load_evaluation(uow, job_id)) {
    existing->state = EvaluationState::QUARANTINE;
    existing->hard_filter_reason = json_list_text(reasons);
    clear_ai_fields(*existing);
    store_evaluation(uow, *existing);
    return *existing;
  }
  Evaluation evaluation;
  evaluation.job_id = job_id;
  evaluation.state = EvaluationState::QUARANTINE;
  evaluation.hard_filter_reason = json_list_text(reasons);
  return insert_evaluation(uow, std::move(evaluation));
}

// The filter reason is written as the record holds it, so a new reason must be set beforehand.
void mark_quarantine(UnitOfWork& uow, Evaluation& evaluation) {
  evaluation.state = EvaluationState::QUARANTINE;
  clear_ai_fields(evaluation);
  store_evaluation(uow, evaluation);
}

// The filter reason and the AI fields stay as they are. A job released from quarantine has no
// score until update_evaluation fills it in.
void mark_active_for_evaluation(UnitOfWork& uow, Evaluation& evaluation) {
  evaluation.state = EvaluationState::ACTIVE;
  store_evaluation(uow, evaluation);
}

void update_evaluation(UnitOfWork& uow, Evaluation& evaluation, const EvaluationResult& result) {
  evaluation.state = EvaluationState::ACTIVE;
  set_ai_fields(evaluation, result);
  store_evaluation(uow, evaluation);
}

// Writes the whole record, not just what changed. Load it in the same unit of work, opened in
// WRITE mode, or a decision stored in between could be overwritten with the old value.
void store_evaluation(UnitOfWork& uow, const Evaluation& evaluation) {
  SQLite::Statement update(uow.db(),
                           "UPDATE evaluations SET job_id = ?, state = ?, score = ?, hard_filter_reason = ?, "
                           "ai_recommendation = ?, ai_hard_constraint_violations = ?, ai_fit_reasons = ?, "
                           "ai_concerns = ?, ai_unknowns = ?, user_decision = ?, decided_at = ?, user_rating = ?, "
                           "user_feedback = ? WHERE id = ?");
  bind_evaluation_columns(update, evaluation);
  update.bind(14, static_cast<int64_t>(required_id(evaluation.id, "evaluation")));
  update.exec();
}

}  // namespace bw
