// The job database: connections, units of work, schema set-up, checks,
// backups and the figures of the maintenance page.
//
// Every operation runs in one short unit of work:
//
//   auto job = bw::with_unit_of_work([&](bw::UnitOfWork& uow) { return load_job(uow, id); });
//
// The function's work is committed when it returns and rolled back when it
// throws (the failure propagates). Units that read before they write should
// ask for UnitOfWork::Mode::WRITE, which takes the write lock at the start, so
// that another process's commit cannot invalidate what was read.
#pragma once

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/time_util.h"
#include "storage/records.h"

namespace bw {

inline constexpr int SQLITE_BUSY_TIMEOUT_MS = 5000;
inline constexpr int SQLITE_CACHE_SIZE_KB = 32768;

inline constexpr const char* DATABASE_BACKUP_PREFIX = "brindlewick_";
inline constexpr const char* DATABASE_BACKUP_SUFFIX = ".db";

// ---- Connections -----------------------------------------------------------

// Opens a connection to the database file and applies the connection pragmas
// (synchronous, busy timeout, cache size, foreign keys, in that order). Without
// create, a missing file is an error rather than a new empty database.
std::unique_ptr<SQLite::Database> open_database_connection(const std::filesystem::path& file, bool create = false);

// Whether SQLite refused the file as no database or as damaged (not a
// passing failure such as a lock).
bool is_damaged_database_error(const SQLite::Exception& error);

// Mode 0600 (on Windows an icacls grant to the user alone); nothing when the
// file is missing.
void secure_database_file(const std::filesystem::path& file);

// A consistent copy of a database file through SQLite's online backup, with
// the source's permissions; a damaged file is copied as it is.
void online_backup(const std::filesystem::path& source, const std::filesystem::path& backup);

// Closes the idle connections of this process's pool (the next unit of work
// opens a fresh one), and the one that watches for changes.
void close_idle_database_connections();

// Drops the page caches of the idle connections of this process's pool, for
// when the process goes quiet: busy connections keep their pages between
// units of work, and an idle server holds none.
void release_idle_database_memory();

// The committed state of the database file: two equal values mean that no
// connection, of this process or another, committed to it in between. Read
// it before the unit of work whose results are kept under it. Nothing when
// the file cannot be opened.
struct DatabaseVersion {
  std::uint64_t watcher = 0;  // which watching connection (a replaced file gets a new one)
  std::int64_t data_version = 0;
  bool operator==(const DatabaseVersion&) const = default;
};
std::optional<DatabaseVersion> database_version();

// One transaction on a connection of the process's pool. The destructor rolls
// back whatever was not committed and hands the connection back.
class UnitOfWork {
 public:
  enum class Mode {
    READ,   // BEGIN: locks are taken as statements need them
    WRITE,  // BEGIN IMMEDIATE: the write lock is taken (or waited for) first
  };

  explicit UnitOfWork(Mode mode = Mode::READ);
  ~UnitOfWork();
  UnitOfWork(const UnitOfWork&) = delete;
  UnitOfWork& operator=(const UnitOfWork&) = delete;

  SQLite::Database& db();
  // A statement prepared once per connection, reset and with its bindings
  // cleared. Use one at a time: a second call with the same text resets it.
  SQLite::Statement& statement(const std::string& sql);
  // Commits; work after it runs in a new transaction of the same unit.
  void commit();
  // Discards the work since the last commit; the unit stays usable.
  void rollback();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  bool in_transaction_ = false;
};

// Runs fn(uow) in a new unit of work and commits when it returns; a failure
// rolls back and propagates. Returns what fn returns.
template <class Fn>
decltype(auto) with_unit_of_work(UnitOfWork::Mode mode, Fn&& fn) {
  UnitOfWork uow(mode);
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&, UnitOfWork&>>) {
    fn(uow);
    uow.commit();
  } else {
    auto result = fn(uow);
    uow.commit();
    return result;
  }
}

template <class Fn>
decltype(auto) with_unit_of_work(Fn&& fn) {
  return with_unit_of_work(UnitOfWork::Mode::READ, std::forward<Fn>(fn));
}

// ---- Date-time columns -----------------------------------------------------

// "YYYY-MM-DD HH:MM:SS.ffffff" in UTC.
std::string to_db_datetime(UtcTime value);
// Text from outside: a value without zone is UTC already, one with a zone is
// converted to UTC. Nothing for text that is not a date-time.
std::optional<std::string> to_db_datetime(std::string_view iso_text);
// A stored value (UTC); nothing for null or unreadable text.
std::optional<UtcTime> from_db_datetime(const SQLite::Column& column);

// Binds a value or NULL.
void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value);
void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::int64_t>& value);
void bind_optional(SQLite::Statement& statement, int index, const std::optional<int>& value);
void bind_optional(SQLite::Statement& statement, int index, const std::optional<UtcTime>& value);
std::optional<std::string> optional_text(const SQLite::Column& column);
std::optional<std::int64_t> optional_int64(const SQLite::Column& column);
std::optional<int> optional_int(const SQLite::Column& column);

// ---- Schema, set-up and maintenance ----------------------------------------

// The seven tables, in declaration order.
const std::vector<std::string>& database_table_names();

// True only when the database file exists and holds every table with at least
// every declared column. Any failure while looking counts as false.
bool database_is_initialized();

// Secures the file (mode 0600; on Windows an icacls grant to the user alone),
// sets write-ahead logging and creates missing indexes. Safe to repeat.
void apply_database_configuration();

// The starting learned-preference document (one line).
std::string default_learned_preferences_json();

// Inserts whichever singleton rows are missing; the caller commits.
void ensure_database_state_rows(UnitOfWork& uow);

// Backs up an existing file, drops every table not preserved, creates the
// schema and the state rows. Returns the backup's path, or nothing when there
// was no database file.
std::optional<std::filesystem::path> setup_database(const std::set<std::string, std::less<>>& preserve_tables = {});

// Server start-up: creates the database when its file is missing (no backup,
// nothing preserved). Returns whether it was created.
bool create_database_if_missing();

struct DatabaseCheckResult {
  bool ok = false;
  std::string reason;  // "missing", "incomplete" or "ready"
  std::optional<std::string> error;
};

// Checks an existing database and adds what is missing; never creates a file
// and never drops a table.
DatabaseCheckResult check_database();

// A consistent copy through SQLite's online backup, keeping the three newest.
// Nothing when there is no database file.
std::optional<std::filesystem::path> backup_database();

struct DatabaseStats {
  std::string database_path;
  bool database_exists = false;
  std::uintmax_t database_size = 0;
  std::int64_t jobs = 0;
  std::int64_t evaluations = 0;  // rows with a score
  std::int64_t processed_listings = 0;
};

DatabaseStats get_database_stats();

// The search_state row 1, or nothing when it is missing.
std::optional<SearchState> get_search_state(UnitOfWork& uow);
// The search_state row 1, inserted first when it is missing.
SearchState get_or_create_search_state(UnitOfWork& uow);
// Writes both times of the row 1 (which must exist).
void save_search_state(UnitOfWork& uow, const SearchState& state);

// Whether a write was refused by the UNIQUE constraint over exactly these
// columns, named as SQLite names them ("jobs.source, jobs.source_job_id").
bool is_unique_conflict(const SQLite::Exception& error, std::string_view columns);

}  // namespace bw
