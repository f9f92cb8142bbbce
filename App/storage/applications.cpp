/*
 * Keeps job applications in a small SQLite database, with a separate history table from which each
 * application's current stage is worked out on reading rather than stored. Reads go through
 * read_file, which reports a missing file as nothing and a damaged one as DamagedFile. Changes go
 * through write_file, which takes the process-wide mutex, makes sure an intact file exists and
 * runs the callback in one transaction. Input is checked before write_file is entered, while
 * checks that depend on stored rows run inside its callback, where a thrown UserError rolls
 * everything back. The mutex is not recursive, so code that holds it must not call write_file.
 */
#include "storage/applications.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "storage/database.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

constexpr const char* FILE_NAME = "applications.db";
constexpr const char* BACKUP_PREFIX = "applications_";
constexpr const char* BACKUP_SUFFIX = ".db";
// Together with the stamp and BACKUP_SUFFIX this gives names such as
// applications.corrupt.<stamp>.db, the pattern set_aside_files searches for. Neither the live file
// nor its .new sibling matches it.
constexpr const char* SET_ASIDE_PREFIX = "applications.corrupt.";
// Written to user_version when a file is created. has_schema goes by the columns present, not by
// this number.
constexpr int SCHEMA_VERSION = 1;

// A rollback journal rather than write-ahead logging: a reader then creates
// no file beside the database, so page views leave the folder as it was.
constexpr const char* SCHEMA_SQL =
    "CREATE TABLE IF NOT EXISTS applications ("
    " id INTEGER PRIMARY KEY,"
    " source TEXT NOT NULL,"
    " source_job_id TEXT NOT NULL,"
    " company TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " url TEXT NOT NULL,"
    " location TEXT,"
    " salary TEXT,"
    " job_id INTEGER,"
    " applied_on TEXT NOT NULL,"
    " next_step_on TEXT,"
    " notes TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL,"
    " UNIQUE (source, source_job_id));"
    "CREATE TABLE IF NOT EXISTS stage_changes ("
    " id INTEGER PRIMARY KEY,"
    " application_id INTEGER NOT NULL REFERENCES applications(id) ON DELETE CASCADE,"
    " stage TEXT NOT NULL,"
    " changed_on TEXT NOT NULL,"
    " note TEXT NOT NULL DEFAULT '',"
    " recorded_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS stage_changes_by_application ON stage_changes (application_id, id);";

// Must stay in step with SCHEMA_SQL. A column added here that existing files lack makes has_schema
// fail for them, so the next write or startup check would set them aside as damaged and start
// empty; such a change needs a migration first.
const std::map<std::string, std::vector<std::string>, std::less<>>& expected_columns() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> columns = {
      {"applications",
       {"id", "source", "source_job_id", "company", "title", "url", "location", "salary", "job_id", "applied_on",
        "next_step_on", "notes", "created_at"}},
      {"stage_changes", {"id", "application_id", "stage", "changed_on", "note", "recorded_at"}},
  };
  return columns;
}

// Writers of this process take turns; SQLite's lock covers other processes.
std::mutex& write_mutex() {
  // Allocated once and not destroyed, so it stays usable even while other static objects are being
  // torn down at exit.
  static auto* mutex = new std::mutex();
  return *mutex;
}

// The synchronous setting belongs to the connection, not to the file, so it has to be applied on
// every open. Unless create is passed, a caller expects the file to exist already.
std::unique_ptr<SQLite::Database> open_file(const fs::path& file, bool create = false) {
  auto db = open_database_connection(file, create);
  db->exec("PRAGMA synchronous=FULL");
  return db;
}

bool has_schema(SQLite::Database& db) {
  for (const auto& [table, columns] : expected_columns()) {
    SQLite::Statement query(db, "SELECT name FROM pragma_table_info(?)");
    query.bind(1, table);
    std::vector<std::string> present;
    while (query.executeStep()) present.push_back(query.getColumn(0).getString());
    for (const auto& column : columns) {
      if (std::find(present.begin(), present.end(), column) == present.end()) return false;
    }
  }
  return true;
}

// The new file is built complete beside the old place and moved there in one rename.
void create_fresh(const fs::path& file) {
  fs::create_directories(file.parent_path());
  const fs::path fresh = file.string() + ".new";
  // Leftovers of an interrupted earlier attempt go first. An old journal beside the new file could
  // otherwise be taken by SQLite for one that belongs to it.
  for (const char* suffix : {"", "-journal"}) fs::remove(fs::path(fresh.string() + suffix));
  {
    auto db = open_file(fresh, /*create=*/true);
    SQLite::Transaction transaction(*db);
    db->exec(SCHEMA_SQL);
    db->exec("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
    transaction.commit();
  }
  // Done while the file still has its temporary name, so it does not appear under the real one
  // before this step has finished.
  secure_database_file(fresh);
  fs::rename(fresh, file);
}

// Renames the file (and a journal that belongs to it) to a name of its own.
fs::path set_aside(const fs::path& file, const std::string& problem) {
  Logger& log = get_logger(LogChannel::APP);
  fs::path target;
  for (int attempt = 0; attempt < 5; ++attempt) {
    target = file.parent_path() / (SET_ASIDE_PREFIX + local_stamp(now_utc()) + BACKUP_SUFFIX);
    if (!fs::exists(target)) break;
  }
  // A rename can replace an existing target, so when no free name was found this gives up rather
  // than lose an earlier set-aside file.
  if (fs::exists(target)) throw UserError("The damaged applications file could not be set aside.", ErrorKind::internal);
  fs::rename(file, target);
  // SQLite finds a rollback journal by the database's name, so the journal has to follow the file
  // to its new name. Left behind, it would sit beside the fresh database created next. A failure
  // here is ignored because the main file has already been moved.
  const fs::path journal = file.string() + "-journal";
  std::error_code ignored;
  if (fs::exists(journal, ignored)) fs::rename(journal, fs::path(target.string() + "-journal"), ignored);
  log.warning("The applications file " + file.string() + " could not be read (" + problem + "); set aside as " +
              target.string() + ".");
  return target;
}

// Whether the file opens as a database of this schema; the problem otherwise.
std::optional<std::string> file_problem(const fs::path& file, bool full_check) {
  try {
    auto db = open_file(file);
    if (full_check) {
      // quick_check answers with the single row "ok" for an intact file; otherwise its first row
      // describes a problem and becomes part of the message.
      const std::string verdict = db->execAndGet("PRAGMA quick_check").getString();
      if (verdict != "ok") return "quick check: " + verdict;
    }
    if (!has_schema(*db)) return std::string("tables missing");
    return std::nullopt;
  } catch (const SQLite::Exception& error) {
    // Only errors that mean damage count as a problem. Others, such as a lock held by another
    // process, are passed on, since answering with a problem would get a healthy file set aside.
    if (!is_damaged_database_error(error)) throw;
    return std::string(error.what());
  }
}

// The order matters: read_application fetches these columns by position, from id at 0 to notes at
// 11. A new column belongs at the end, or the indexes there must change too.
constexpr const char* APPLICATION_COLUMNS =
    "id, source, source_job_id, company, title, url, location, salary, job_id, applied_on, next_step_on, notes";

// Fills only what the applications table holds. The stage, its date and the history stay empty
// until load_history has run.
Application read_application(SQLite::Statement& query) {
  Application a;
  a.id = query.getColumn(0).getInt64();
  a.source = query.getColumn(1).getString();
  a.source_job_id = query.getColumn(2).getString();
  a.company = query.getColumn(3).getString();
  a.title = query.getColumn(4).getString();
  a.url = query.getColumn(5).getString();
  a.location = optional_text(query.getColumn(6));
  a.salary = optional_text(query.getColumn(7));
  a.job_id = optional_int64(query.getColumn(8));
  a.applied_on = query.getColumn(9).getString();
  a.next_step_on = optional_text(query.getColumn(10));
  a.notes = query.getColumn(11).getString();
  return a;
}

void load_history(SQLite::Database& db, std::vector<Application>& applications) {
  std::map<std::int64_t, Application*> by_id;
  // The map points into the vector, so the vector must not grow or be reordered while the rows are
  // being read.
  for (auto& a : applications) by_id[a.id] = &a;
  SQLite::Statement query(db,
                          "SELECT application_id, id, stage, changed_on, note, recorded_at FROM stage_changes "
                          "ORDER BY application_id, id");
  while (query.executeStep()) {
    const auto found = by_id.find(query.getColumn(0).getInt64());
    // The query reads the changes of all applications, so rows of those not selected are passed
    // over here.
    if (found == by_id.end()) continue;
    StageChange change;
    change.id = query.getColumn(1).getInt64();
    change.stage = query.getColumn(2).getString();
    change.date = query.getColumn(3).getString();
    change.note = query.getColumn(4).getString();
    change.recorded_at = query.getColumn(5).getString();
    found->second->history.push_back(std::move(change));
  }
  for (auto& a : applications) {
    // An application without any recorded change counts as Applied since the day it was applied
    // for.
    if (a.history.empty()) {
      a.stage = STAGE_APPLIED;
      a.stage_changed_on = a.applied_on;
    } else {
      // The latest change is the one recorded last, by id, not the one with the latest date. If
      // Interviewing is dated the 10th and Rejected is entered afterwards with the 8th, the stage
      // is Rejected and its date the 8th.
      a.stage = a.history.back().stage;
      a.stage_changed_on = a.history.back().date;
    }
  }
}

// The where text is pasted into the SQL, so it must be fixed text from the code; values belong in
// placeholders set by bind. An empty bind is skipped. Dates are stored as zero-padded YYYY-MM-DD,
// so sorting them as text puts the newest first, and the id settles equal days.
std::vector<Application> select_applications(SQLite::Database& db, const std::string& where,
                                             const std::function<void(SQLite::Statement&)>& bind) {
  SQLite::Statement query(db, std::string("SELECT ") + APPLICATION_COLUMNS + " FROM applications " + where +
                                  " ORDER BY applied_on DESC, id DESC");
  if (bind) bind(query);
  std::vector<Application> result;
  while (query.executeStep()) result.push_back(read_application(query));
  load_history(db, result);
  return result;
}

// Runs fn on a connection to an intact existing file; nothing when the file
// is missing. A damaged file throws DamagedFile.
struct DamagedFile {};

// The outer optional is empty only when there is no regular file, so a callback that itself
// returns an optional gives a nested one that the caller must flatten.
template <class Fn>
auto read_file(Fn&& fn) -> std::optional<decltype(fn(std::declval<SQLite::Database&>()))> {
  const fs::path file = ApplicationStore::file();
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  try {
    auto db = open_file(file);
    // DamagedFile is not an SQLite::Exception, so it passes the handler below unchanged and
    // reaches the caller.
    if (!has_schema(*db)) throw DamagedFile{};
    // One transaction around the callback lets its separate queries for applications and history
    // see the same state of the database, even if another process commits in between. Deferred
    // means it takes no write lock.
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::DEFERRED);
    auto result = fn(*db);
    transaction.commit();
    return result;
  } catch (const SQLite::Exception& e) {
    if (is_damaged_database_error(e)) throw DamagedFile{};
    throw;
  }
}

// Runs fn in one write transaction, creating the file first when it is
// missing and setting a damaged one aside for a new one.
template <class Fn>
decltype(auto) write_file(Fn&& fn) {
  // Held from the check of the file to the commit, so two threads cannot both find it missing or
  // damaged and replace it one after the other.
  std::lock_guard lock(write_mutex());
  const fs::path file = ApplicationStore::file();
  if (!fs::exists(file)) {
    create_fresh(file);
  } else if (const auto problem = file_problem(file, false)) {
    set_aside(file, *problem);
    create_fresh(file);
  }
  auto db = open_file(file);
  // Immediate takes the write lock before the callback reads anything, so what it checks, such as
  // the current stage, still holds when it writes. If the callback throws, the transaction's
  // destructor rolls back.
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  // A void result cannot be kept in a variable, hence the two branches; both commit before
  // returning.
  if constexpr (std::is_void_v<decltype(fn(*db))>) {
    fn(*db);
    transaction.commit();
  } else {
    auto result = fn(*db);
    transaction.commit();
    return result;
  }
}

std::optional<Application> find_in(SQLite::Database& db, std::int64_t id) {
  auto found = select_applications(db, "WHERE id = ?", [&](SQLite::Statement& q) { q.bind(1, (int64_t)id); });
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// Used inside write callbacks both to fetch the row and to abandon the transaction when it does
// not exist.
Application require(SQLite::Database& db, std::int64_t id) {
  auto found = find_in(db, id);
  if (!found) throw UserError("Application not found", ErrorKind::not_found);
  return std::move(*found);
}

bool is_stage(std::string_view value) {
  for (const auto& stage : application_stages()) {
    if (value == stage.value) return true;
  }
  return false;
}

// The date is the day the stage applies to, while recorded_at is the moment of entry in UTC. The
// caller supplies a known stage and a date already in stored form; neither is checked here.
std::int64_t insert_change(SQLite::Database& db, std::int64_t application_id, const std::string& stage,
                           const std::string& date, const std::string& note) {
  SQLite::Statement insert(
      db, "INSERT INTO stage_changes (application_id, stage, changed_on, note, recorded_at) VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, static_cast<int64_t>(application_id));
  insert.bind(2, stage);
  insert.bind(3, date);
  insert.bind(4, note);
  insert.bind(5, to_db_datetime(now_utc()));
  insert.exec();
  return db.getLastInsertRowid();
}

// Plain text of at most limit bytes, cut at a character boundary; line ends as line feeds.
constexpr std::size_t NOTE_LIMIT = 2000;
constexpr std::size_t NOTES_LIMIT = 20000;

// Line ends made plain; text that is not UTF-8 or longer than the limit is
// refused rather than cut, so nothing the user wrote is lost unseen.
std::string plain_text(std::string_view text, std::size_t limit, const char* field) {
  if (!is_valid_utf8(text)) throw UserError(std::string(field) + " must be valid text.");
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A carriage return becomes a line feed and swallows a line feed right after it, so "a\r\nb"
    // and "a\rb" both become "a\nb". NUL characters are dropped by the other branch.
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] != '\0') {
      out += text[i];
    }
  }
  // Measured after the conversion, so a Windows line end counts once, not twice.
  if (character_count(out) > limit) {
    throw UserError(std::string(field) + " must be at most " + with_thousands(static_cast<long long>(limit)) +
                    " characters long.");
  }
  return out;
}

}  // namespace

const std::vector<ApplicationStageInfo>& application_stages() {
  static const std::vector<ApplicationStageInfo> stages = {
      {STAGE_APPLIED, "Applied"},   {STAGE_INTERVIEWING, "Interviewing"}, {STAGE_OFFER, "Offer"},
      {STAGE_ACCEPTED, "Accepted"}, {STAGE_REJECTED, "Rejected"},         {STAGE_WITHDRAWN, "Withdrawn"},
  };
  return stages;
}

std::string application_stage_label(std::string_view value) {
  for (const auto& stage : application_stages()) {
    if (value == stage.value) return stage.label;
  }
  return {};
}

// The shape is checked first and the calendar last: 30 February has the right length, dashes and
// digits but fails ok(), while a month without its leading zero already fails on length.
std::optional<CalendarDate> parse_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // Builds the number digit by digit: "07" gives 0, then 0 * 10 + 7 = 7. The loop above has made
  // sure that only digits are read.
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const CalendarDate date{std::chrono::year(number(0, 4)), std::chrono::month(static_cast<unsigned>(number(5, 2))),
                          std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// The zero padding is what makes stored dates sort correctly as text. Sixteen bytes hold even a
// five-digit negative year with its month, day and terminator.
std::string format_calendar_date(CalendarDate date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is January 2024.
CalendarDate local_date(UtcTime t) {
  const std::tm local = to_local_tm(t);
  return CalendarDate{std::chrono::year(local.tm_year + 1900),
                      std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                      std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

// Counts through day numbers, so month lengths and leap years are taken care of: 28 February to 1
// March is 2 in a leap year and 1 otherwise.
int days_between(CalendarDate from, CalendarDate to) {
  return static_cast<int>((std::chrono::sys_days(to) - std::chrono::sys_days(from)).count());
}

fs::path ApplicationStore::file() { return paths().DATA_RUNTIME_DIR / FILE_NAME; }
fs::path ApplicationStore::backup_dir() { return paths().DATA_RUNTIME_DIR / "application_backups"; }

// Only damage sets unreadable. A missing file gives an empty list, and other database errors reach
// the caller.
ApplicationList ApplicationStore::list() const {
  ApplicationList result;
  try {
    auto found = read_file([](SQLite::Database& db) { return select_applications(db, "", {}); });
    if (found) result.applications = std::move(*found);
  } catch (const DamagedFile&) {
    result.unreadable = true;
  }
  return result;
}

std::optional<Application> ApplicationStore::find(std::int64_t id) const {
  try {
    auto found = read_file([&](SQLite::Database& db) { return find_in(db, id); });
    // Flattens the nested optional: no file and no such row both come back as nothing.
    return found ? *found : std::nullopt;
  } catch (const DamagedFile&) {
    return std::nullopt;
  }
}

std::optional<Application> ApplicationStore::find_for_job(const std::string& source,
                                                          const std::string& source_job_id) const {
  try {
    auto found = read_file([&](SQLite::Database& db) -> std::optional<Application> {
      // The UNIQUE constraint on these two columns allows at most one row.
      auto rows = select_applications(db, "WHERE source = ? AND source_job_id = ?", [&](SQLite::Statement& q) {
        q.bind(1, source);
        q.bind(2, source_job_id);
      });
      if (rows.empty()) return std::nullopt;
      return std::move(rows.front());
    });
    return found ? *found : std::nullopt;
  } catch (const DamagedFile&) {
    return std::nullopt;
  }
}

Application ApplicationStore::record_apply(const Job& job, UtcTime decided_at) const {
  // The day is the local one of the decision, not of this call, so recording a decision later
  // keeps its date; created_at below takes the current time.
  const std::string applied_on = format_calendar_date(local_date(decided_at));
  return write_file([&](SQLite::Database& db) {
    SQLite::Statement existing(db, "SELECT id FROM applications WHERE source = ? AND source_job_id = ?");
    existing.bind(1, job.source);
    existing.bind(2, job.source_job_id);
    if (existing.executeStep()) {
      const std::int64_t id = existing.getColumn(0).getInt64();
      // Ends the SELECT before the same table is updated. The id was copied out first because the
      // column belongs to the current row.
      existing.reset();
      SQLite::Statement update(db, "UPDATE applications SET job_id = ? WHERE id = ?");
      bind_optional(update, 1, job.id);
      update.bind(2, static_cast<int64_t>(id));
      update.exec();
      return require(db, id);
    }
    SQLite::Statement insert(db,
                             "INSERT INTO applications (source, source_job_id, company, title, url, location, salary, "
                             "job_id, applied_on, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, job.source);
    insert.bind(2, job.source_job_id);
    insert.bind(3, job.company);
    insert.bind(4, job.title);
    insert.bind(5, job.url);
    bind_optional(insert, 6, job.location);
    bind_optional(insert, 7, job.salary);
    bind_optional(insert, 8, job.id);
    insert.bind(9, applied_on);
    insert.bind(10, to_db_datetime(now_utc()));
    insert.exec();
    // Must be read before insert_change, whose own insert replaces the connection's last row id.
    const std::int64_t id = db.getLastInsertRowid();
    // In the same transaction as the application, so neither is stored without the other.
    insert_change(db, id, STAGE_APPLIED, applied_on, "");
    return require(db, id);
  });
}

StageChange ApplicationStore::move(std::int64_t id, const std::string& stage, const std::string& date,
                                   const std::string& note, CalendarDate today) const {
  // The stage, date and note are checked before write_file, so refused input neither creates a
  // file nor sets one aside.
  if (!is_stage(stage)) throw UserError("Choose one of the stages.");
  std::string when = format_calendar_date(today);
  if (!date.empty()) {
    const auto parsed = parse_calendar_date(date);
    if (!parsed) throw UserError("Enter the date as YYYY-MM-DD.");
    // Only dates after today are refused; one earlier than the previous change is accepted, since
    // the order of recording decides the stage.
    if (std::chrono::sys_days(*parsed) > std::chrono::sys_days(today)) {
      throw UserError("The date of a stage change cannot lie in the future.");
    }
    when = format_calendar_date(*parsed);
  }
  const std::string text = plain_text(note, NOTE_LIMIT, "The note");
  return write_file([&](SQLite::Database& db) {
    const Application current = require(db, id);
    if (current.stage == stage) {
      throw UserError("The application is already at " + application_stage_label(stage) + ".");
    }
    StageChange change;
    change.id = insert_change(db, id, stage, when, text);
    change.stage = stage;
    change.date = when;
    change.note = text;
    return change;
  });
}

// The caller names the change it means to take back, so a request from an outdated page does not
// remove a newer one: with changes 4 and 9, undoing 4 is refused and undoing 9 leaves 4 as the
// latest. No stage needs restoring, as it is derived from the remaining history on the next read.
void ApplicationStore::undo(std::int64_t id, std::int64_t change_id) const {
  write_file([&](SQLite::Database& db) {
    const Application current = require(db, id);
    if (current.history.empty() || current.history.back().id != change_id) {
      throw UserError("Only the latest stage change can be undone.");
    }
    if (current.history.size() == 1) throw UserError("The first stage of an application cannot be undone.");
    SQLite::Statement remove(db, "DELETE FROM stage_changes WHERE id = ? AND application_id = ?");
    remove.bind(1, static_cast<int64_t>(change_id));
    remove.bind(2, static_cast<int64_t>(id));
    remove.exec();
  });
}

// Both fields are replaced on every call, so a caller changing one must pass the current value of
// the other. An empty date is stored as NULL, which remove_if_untouched reads as no next step.
void ApplicationStore::update_details(std::int64_t id, const std::string& notes,
                                      const std::string& next_step_on) const {
  std::optional<std::string> next;
  if (!next_step_on.empty()) {
    const auto parsed = parse_calendar_date(next_step_on);
    if (!parsed) throw UserError("Enter the next-step date as YYYY-MM-DD.");
    next = format_calendar_date(*parsed);
  }
  const std::string text = plain_text(notes, NOTES_LIMIT, "The notes");
  write_file([&](SQLite::Database& db) {
    // Without this an unknown id would pass unnoticed, since an UPDATE that matches no row is not
    // an error.
    require(db, id);
    SQLite::Statement update(db, "UPDATE applications SET notes = ?, next_step_on = ? WHERE id = ?");
    update.bind(1, text);
    bind_optional(update, 2, next);
    update.bind(3, static_cast<int64_t>(id));
    update.exec();
  });
}

void ApplicationStore::remove(std::int64_t id) const {
  // Checked first so that an unknown id does not cause a backup. A damaged file also ends here as
  // not found, because find returns nothing for it.
  if (!find(id)) throw UserError("Application not found", ErrorKind::not_found);
  {
    std::lock_guard lock(write_mutex());
    backup_file(file(), backup_dir(), BACKUP_PREFIX, BACKUP_SUFFIX, online_backup);
  }
  write_file([&](SQLite::Database& db) {
    // Checked again because the application may have been removed between the backup and this
    // transaction.
    require(db, id);
    // The history goes with it through ON DELETE CASCADE, which SQLite applies only on connections
    // with foreign keys enabled.
    SQLite::Statement remove(db, "DELETE FROM applications WHERE id = ?");
    remove.bind(1, static_cast<int64_t>(id));
    remove.exec();
  });
}

bool ApplicationStore::remove_if_untouched(const std::string& source, const std::string& source_job_id) const {
  // write_file would create an empty file just to find nothing to remove.
  if (!fs::exists(file())) return false;
  return write_file([&](SQLite::Database& db) {
    // The test and the deletion are one statement. The first count rejects any stage other than
    // Applied and any note, the second allows at most one change. An application moved on and then
    // undone back to its first Applied qualifies again, provided its notes and next step are
    // empty.
    SQLite::Statement remove(
        db,
        "DELETE FROM applications WHERE source = ? AND source_job_id = ? AND notes = '' "
        "AND next_step_on IS NULL AND (SELECT COUNT(*) FROM stage_changes s "
        "WHERE s.application_id = applications.id AND (s.stage <> ?3 OR s.note <> '')) = 0 "
        "AND (SELECT COUNT(*) FROM stage_changes s WHERE s.application_id = applications.id) <= 1");
    remove.bind(1, source);
    remove.bind(2, source_job_id);
    remove.bind(3, STAGE_APPLIED);
    // The identity is unique, so one row or none is deleted.
    return remove.exec() > 0;
  });
}

std::optional<fs::path> ApplicationStore::check_at_startup() const {
  // Held throughout, which is why create_fresh is called directly here instead of going through
  // write_file.
  std::lock_guard lock(write_mutex());
  const fs::path path = file();
  if (!fs::exists(path)) return std::nullopt;
  if (const auto problem = file_problem(path, true)) {
    const fs::path aside = set_aside(path, *problem);
    create_fresh(path);
    return aside;
  }
  // Reached only after the full check has passed, so a file found damaged is not copied among the
  // backups.
  backup_file(path, backup_dir(), BACKUP_PREFIX, BACKUP_SUFFIX, online_backup);
  return std::nullopt;
}

std::vector<fs::path> ApplicationStore::set_aside_files() {
  std::vector<fs::path> found;
  std::error_code error;
  const fs::path dir = paths().DATA_RUNTIME_DIR;
  if (!fs::is_directory(dir, error)) return found;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // A journal moved along with a damaged file ends in .db-journal and is therefore not listed.
    if (name.starts_with(SET_ASIDE_PREFIX) && name.ends_with(BACKUP_SUFFIX)) found.push_back(entry.path());
  }
  // The stamp in the name sorts by time.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a > b; });
  return found;
}

}  // namespace bw
