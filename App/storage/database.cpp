#include "storage/database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "foundation/errors.h"
#include "foundation/json_text.h"
#include "foundation/paths.h"
#include "storage/schema.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

constexpr const char* CONNECTION_PRAGMAS =
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA busy_timeout=5000;"
    "PRAGMA cache_size=-32768;"
    "PRAGMA foreign_keys=ON;";

// SQLite's memory statistics, on by default, take one process-wide mutex on
// every allocation, and this system's SQLite is built without the per-
// connection lookaside allocator, so concurrent requests queued on that mutex
// for most of their time. Nothing here reads the statistics. Set before main,
// ahead of the library's initialisation (which fixes it).
const bool SQLITE_MEMORY_STATISTICS_OFF = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// Idle connections hold no page cache (released when they come back), so
// keeping enough for a burst of concurrent requests costs little and saves
// reopening and re-preparing under load.
constexpr std::size_t MAX_IDLE_CONNECTIONS = 16;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> file_identity(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Idle connections of this process. A child made by fork inherits the parent's
// idle connections, which SQLite forbids using or closing there, so they are
// abandoned instead. Never destroyed: units of work may still run at exit.
class ConnectionPool {
 public:
  struct Entry {
    std::unique_ptr<SQLite::Database> db;
    std::string path;
    std::optional<FileIdentity> identity;
    pid_t pid = ::getpid();  // the process that opened it
    // Declared after db: finalised before the connection closes.
    std::map<std::string, std::unique_ptr<SQLite::Statement>, std::less<>> statements;

    // For connections inherited through fork: neither finalised nor closed,
    // only kept where leak checkers can still see them.
    void abandon() {
      static auto* kept = new std::vector<const void*>();
      static auto* kept_mutex = new std::mutex();
      std::lock_guard lock(*kept_mutex);
      for (auto& [sql, statement] : statements) kept->push_back(statement.release());
      kept->push_back(db.release());
      statements.clear();
    }
  };

  Entry acquire(const fs::path& file) {
    const std::string path = file.string();
    const auto identity = file_identity(file);
    {
      std::lock_guard lock(mutex_);
      forget_after_fork_locked();
      // A replaced or removed file must not be reached through old connections.
      if (path != path_ || identity != identity_) {
        idle_.clear();
        path_ = path;
        identity_ = identity;
      }
      if (!idle_.empty()) {
        Entry entry = std::move(idle_.back());
        idle_.pop_back();
        return entry;
      }
    }
    return Entry{open_database_connection(file), path, identity, ::getpid(), {}};
  }

  void release(Entry entry) {
    std::lock_guard lock(mutex_);
    forget_after_fork_locked();
    if (entry.pid != ::getpid()) {
      entry.abandon();
      return;
    }
    if (entry.path == path_ && entry.identity == identity_ && idle_.size() < MAX_IDLE_CONNECTIONS &&
        sqlite3_get_autocommit(entry.db->getHandle()) != 0) {
      idle_.push_back(std::move(entry));
    }
  }

  void clear() {
    std::lock_guard lock(mutex_);
    forget_after_fork_locked();
    idle_.clear();
  }

  // A burst of requests would otherwise leave every pooled connection holding
  // up to its full page cache; the pages come back from the operating
  // system's file cache when needed.
  void release_memory() {
    std::lock_guard lock(mutex_);
    forget_after_fork_locked();
    for (auto& entry : idle_) sqlite3_db_release_memory(entry.db->getHandle());
  }

 private:
  void forget_after_fork_locked() {
    if (pid_ == ::getpid()) return;
    for (auto& entry : idle_) entry.abandon();
    idle_.clear();
    pid_ = ::getpid();
  }

  std::mutex mutex_;
  pid_t pid_ = ::getpid();
  std::string path_;
  std::optional<FileIdentity> identity_;
  std::vector<Entry> idle_;
};

ConnectionPool& pool() {
  static ConnectionPool* instance = new ConnectionPool();
  return *instance;
}

}  // namespace

bool is_damaged_database_error(const SQLite::Exception& error) {
  const int code = error.getErrorCode() & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

namespace {

std::string initial_learned_preferences_text() {
  ordered_json doc = ordered_json::object();
  doc["status"] = "NOT_READY";
  doc["decision_count"] = 0;
  doc["decision_counts"] = ordered_json{{DECISION_APPLY, 0}, {DECISION_SAVE, 0}, {DECISION_PASS, 0}};
  doc["positive_patterns"] = ordered_json::array();
  doc["negative_patterns"] = ordered_json::array();
  doc["summary"] = "Not enough decisions to identify reliable preference patterns.";
  return dump_one_line(doc);
}

}  // namespace

void secure_database_file(const fs::path& file) {
  if (!fs::exists(file)) return;
#ifdef _WIN32
  const char* user = std::getenv("USERNAME");
  if (user == nullptr || *user == '\0') return;
  const char* domain = std::getenv("USERDOMAIN");
  if (domain == nullptr || *domain == '\0') domain = std::getenv("COMPUTERNAME");
  std::string account = (domain != nullptr && *domain != '\0') ? std::string(domain) + "\\" + user : user;
  std::wstring command = L"icacls \"" + file.wstring() + L"\" /inheritance:r /grant:r \"";
  const int wide_size = MultiByteToWideChar(CP_ACP, 0, account.c_str(), -1, nullptr, 0);
  std::wstring wide_account(wide_size > 0 ? wide_size - 1 : 0, L'\0');
  if (wide_size > 0) MultiByteToWideChar(CP_ACP, 0, account.c_str(), -1, wide_account.data(), wide_size);
  command += wide_account + L":F\"";

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = null_device;
  startup.hStdError = null_device;
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> mutable_command(command.begin(), command.end());
  mutable_command.push_back(L'\0');
  const BOOL started = CreateProcessW(nullptr, mutable_command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &process);
  DWORD exit_code = 1;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!started || exit_code != 0)
    throw UserError("Could not secure the database file permissions.", ErrorKind::internal);
#else
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
#endif
}

namespace {

bool table_exists(SQLite::Database& db, const std::string& table) {
  SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, table);
  return query.executeStep();
}

bool schema_object_exists(SQLite::Database& db, const std::string& name) {
  SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE name = ?");
  query.bind(1, name);
  return query.executeStep();
}

// The search index and its triggers, filled from jobs when any of them was
// missing (jobs written meanwhile would be missing from it). The caller
// holds the transaction.
void install_job_search_index(SQLite::Database& db) {
  const SearchIndexSchema& index = job_search_index();
  bool complete = schema_object_exists(db, index.table);
  for (const auto& trigger : index.triggers) complete = complete && schema_object_exists(db, trigger.name);
  if (complete) return;
  db.exec(index.create_table_sql);
  for (const auto& trigger : index.triggers) db.exec(trigger.create_sql);
  db.exec(index.rebuild_sql);
}

void create_schema(SQLite::Database& db) {
  for (const auto& table : schema_tables()) {
    db.exec(table.create_sql);
    for (const auto& index : table.indexes) db.exec(index.create_sql);
    for (const auto& index : table.query_indexes) db.exec(index.create_sql);
  }
  install_job_search_index(db);
}

}  // namespace

void online_backup(const fs::path& source, const fs::path& backup) {
  try {
    {
      auto source_db = open_database_connection(source);
      SQLite::Database backup_db(backup, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      SQLite::Backup copier(backup_db, *source_db);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLITE_BUSY_TIMEOUT_MS);
      for (;;) {
        const int result = copier.executeStep(-1);
        if (result == SQLITE_DONE) break;
        if (std::chrono::steady_clock::now() > give_up) {
          throw SQLite::Exception("database is locked", SQLITE_BUSY);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // The copy stands alone: no write-ahead log beside it.
      backup_db.exec("PRAGMA journal_mode=DELETE");
    }
    fs::permissions(backup, fs::status(source).permissions());
  } catch (const SQLite::Exception& error) {
    std::error_code ignored;
    fs::remove(backup, ignored);
    if (!is_damaged_database_error(error)) throw;
    // A damaged file is still set aside, as it is.
    fs::copy_file(source, backup, fs::copy_options::overwrite_existing);
  } catch (...) {
    std::error_code ignored;
    fs::remove(backup, ignored);
    throw;
  }
}

namespace {

#if !defined(BRINDLEWICK_PACKAGED)
// Development trees only (an installed package never looks): process tests
// end the server while it is held at a named step of a set-up, to see what a
// kill there leaves on disk.
void setup_step(const char* step) {
  if (is_packaged()) return;
  const char* wanted = std::getenv("BRINDLEWICK_TEST_SETUP_PAUSE");
  if (wanted == nullptr || std::string_view(wanted) != step) return;
  std::fprintf(stderr, "set-up held at %s\n", step);
  std::fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
#else
void setup_step(const char*) {}
#endif

void insert_missing_state_rows(SQLite::Database& db) {
  db.exec("INSERT INTO search_state (id) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM search_state WHERE id = 1)");
  {
    SQLite::Statement insert(db,
                             "INSERT INTO learned_preferences (id, preferences_json) SELECT 1, ? "
                             "WHERE NOT EXISTS (SELECT 1 FROM learned_preferences WHERE id = 1)");
    insert.bind(1, initial_learned_preferences_text());
    insert.exec();
  }
  SQLite::Statement active(db, "SELECT provider FROM ai_configuration WHERE active = 1 ORDER BY rowid LIMIT 1");
  const bool any_active = active.executeStep();
  active.reset();

  SQLite::Statement openai(db, "SELECT 1 FROM ai_configuration WHERE provider = 'openai'");
  if (!openai.executeStep()) {
    SQLite::Statement insert(db, "INSERT INTO ai_configuration (provider, api_key, active) VALUES ('openai', NULL, ?)");
    insert.bind(1, any_active ? 0 : 1);
    insert.exec();
  } else if (!any_active) {
    db.exec("UPDATE ai_configuration SET active = 1 WHERE provider = 'openai'");
  }
  SQLite::Statement anthropic(db, "SELECT 1 FROM ai_configuration WHERE provider = 'anthropic'");
  if (!anthropic.executeStep()) {
    db.exec("INSERT INTO ai_configuration (provider, api_key, active) VALUES ('anthropic', NULL, 0)");
  }
}

// Drops and recreates in one transaction: a kill at any point leaves either
// the old database or the new one, never a file in between.
void recreate_in_place(const fs::path& file, const std::set<std::string, std::less<>>& preserve_tables) {
  auto db = open_database_connection(file);
  SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
  const auto& tables = schema_tables();
  // The search index follows the jobs it indexes.
  if (!preserve_tables.contains("jobs")) db->exec("DROP TABLE IF EXISTS " + job_search_index().table);
  for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
    if (preserve_tables.contains(table->name)) continue;
    db->exec("DROP TABLE IF EXISTS " + table->name);
  }
  setup_step("dropped");
  create_schema(*db);
  setup_step("created");
  insert_missing_state_rows(*db);
  setup_step("rows");
  transaction.commit();
  setup_step("committed");
}

// For a missing or damaged file: the new database is built complete beside
// it and moved over it in one rename.
void build_and_replace(const fs::path& file) {
  fs::create_directories(file.parent_path());
  const fs::path fresh = file.string() + ".new";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(fs::path(fresh.string() + suffix));
  {
    auto db = open_database_connection(fresh, /*create=*/true);
    SQLite::Transaction transaction(*db);
    create_schema(*db);
    insert_missing_state_rows(*db);
    transaction.commit();
  }
  secure_database_file(fresh);
  setup_step("built");
  // The old file's write-ahead log would be replayed onto the new file.
  close_idle_database_connections();
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(fs::path(file.string() + suffix));
  fs::rename(fresh, file);
  setup_step("replaced");
}

}  // namespace

// ---- Connections -----------------------------------------------------------

std::unique_ptr<SQLite::Database> open_database_connection(const fs::path& file, bool create) {
  const int flags = SQLite::OPEN_READWRITE | (create ? SQLite::OPEN_CREATE : 0);
  // The busy handler is set before any statement runs: the pragmas read the
  // schema, and on a database nobody holds open that read waits for another
  // process's recovery of the write-ahead log.
  auto db = std::make_unique<SQLite::Database>(file, flags, SQLITE_BUSY_TIMEOUT_MS);
  db->exec(CONNECTION_PRAGMAS);
  return db;
}

namespace {

// One connection that never writes, kept open only to ask SQLite's
// data_version, which changes whenever any other connection commits. A
// connection of the pool would not do: its own commits leave its
// data_version as it is.
class ChangeWatcher {
 public:
  std::optional<DatabaseVersion> version(const fs::path& file) {
    std::lock_guard lock(mutex_);
    if (entry_.pid != ::getpid()) {
      // Inherited through fork: the parent's to use and close.
      if (entry_.db) entry_.abandon();
      entry_ = {};
    }
    const auto identity = file_identity(file);
    if (!identity) {
      close_locked();
      return std::nullopt;
    }
    if (entry_.db && (entry_.path != file.string() || entry_.identity != identity)) close_locked();
    try {
      if (!entry_.db) {
        entry_ = ConnectionPool::Entry{open_database_connection(file), file.string(), identity, ::getpid(), {}};
        ++watcher_;
      }
      return DatabaseVersion{watcher_, entry_.db->execAndGet("PRAGMA data_version").getInt64()};
    } catch (const SQLite::Exception&) {
      close_locked();
      return std::nullopt;
    }
  }

  void close() {
    std::lock_guard lock(mutex_);
    if (entry_.db && entry_.pid != ::getpid()) entry_.abandon();
    close_locked();
  }

 private:
  void close_locked() { entry_ = {}; }

  std::mutex mutex_;
  ConnectionPool::Entry entry_;
  std::uint64_t watcher_ = 0;
};

ChangeWatcher& change_watcher() {
  static auto* instance = new ChangeWatcher();
  return *instance;
}

}  // namespace

void close_idle_database_connections() {
  pool().clear();
  change_watcher().close();
}

std::optional<DatabaseVersion> database_version() { return change_watcher().version(paths().DATABASE_PATH); }

void release_idle_database_memory() { pool().release_memory(); }

namespace {
// Writers of this process queue here rather than in SQLite's busy handler,
// which sleeps up to 100 ms between tries: under many concurrent requests
// that sleeping was the slowest tail of the answers. Other processes still
// meet the busy timeout. A wait longer than that timeout gives up the queue
// (a unit opened inside another would otherwise wait forever).
std::timed_mutex& process_writer_queue() {
  static auto* queue = new std::timed_mutex();
  return *queue;
}
}  // namespace

struct UnitOfWork::Connection {
  std::unique_lock<std::timed_mutex> writer;  // released after the connection went back
  ConnectionPool::Entry entry;
  const char* begin_sql;
};

UnitOfWork::UnitOfWork(Mode mode) {
  std::unique_lock<std::timed_mutex> writer;
  if (mode == Mode::WRITE) {
    writer = std::unique_lock(process_writer_queue(), std::defer_lock);
    if (!writer.try_lock_for(std::chrono::milliseconds(SQLITE_BUSY_TIMEOUT_MS))) writer = {};
  }
  connection_ = std::make_unique<Connection>(Connection{std::move(writer), pool().acquire(paths().DATABASE_PATH),
                                                        mode == Mode::WRITE ? "BEGIN IMMEDIATE" : "BEGIN"});
  connection_->entry.db->exec(connection_->begin_sql);
  in_transaction_ = true;
}

UnitOfWork::~UnitOfWork() {
  if (!connection_) return;
  if (connection_->entry.pid != ::getpid()) {
    // Forked while open: the parent still owns this connection.
    connection_->entry.abandon();
    return;
  }
  // An unfinished cached statement would keep its read snapshot in the pool.
  for (auto& [sql, statement] : connection_->entry.statements) statement->tryReset();
  if (in_transaction_ && sqlite3_get_autocommit(connection_->entry.db->getHandle()) == 0) {
    if (connection_->entry.db->tryExec("ROLLBACK") != SQLITE_OK) return;  // closed, not reused
  }
  pool().release(std::move(connection_->entry));
}

SQLite::Database& UnitOfWork::db() { return *connection_->entry.db; }

SQLite::Statement& UnitOfWork::statement(const std::string& sql) {
  auto& statements = connection_->entry.statements;
  auto found = statements.find(sql);
  if (found == statements.end()) {
    found = statements.emplace(sql, std::make_unique<SQLite::Statement>(*connection_->entry.db, sql)).first;
  } else {
    found->second->tryReset();  // a failed earlier step reports again here; not this use's error
    found->second->clearBindings();
  }
  return *found->second;
}

void UnitOfWork::commit() {
  auto& db = *connection_->entry.db;
  // A failed statement may have ended the transaction already.
  if (sqlite3_get_autocommit(db.getHandle()) == 0) db.exec("COMMIT");
  // A writer's next transaction takes the write lock first too: a deferred
  // one that reads and then writes fails at once when another process wrote
  // in between, without waiting.
  db.exec(connection_->begin_sql);
}

void UnitOfWork::rollback() {
  auto& db = *connection_->entry.db;
  if (sqlite3_get_autocommit(db.getHandle()) == 0) db.exec("ROLLBACK");
  db.exec(connection_->begin_sql);
}

// ---- Date-time columns -----------------------------------------------------

std::string to_db_datetime(UtcTime value) { return format_utc_datetime(value); }

std::optional<std::string> to_db_datetime(std::string_view iso_text) {
  const auto parsed = parse_iso_datetime(iso_text);
  if (!parsed) return std::nullopt;
  return format_utc_datetime(*parsed);
}

std::optional<UtcTime> from_db_datetime(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return parse_iso_datetime(column.getString());
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    statement.bind(index, static_cast<int64_t>(*value));
  } else {
    statement.bind(index);
  }
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<int>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<UtcTime>& value) {
  if (value) {
    statement.bind(index, format_utc_datetime(*value));
  } else {
    statement.bind(index);
  }
}

std::optional<std::string> optional_text(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

std::optional<std::int64_t> optional_int64(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getInt64();
}

std::optional<int> optional_int(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getInt();
}

// ---- Schema, set-up and maintenance ----------------------------------------

const std::vector<std::string>& database_table_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result;
    for (const auto& table : schema_tables()) result.push_back(table.name);
    return result;
  }();
  return names;
}

std::string default_learned_preferences_json() { return initial_learned_preferences_text(); }

bool database_is_initialized() {
  const fs::path& file = paths().DATABASE_PATH;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return false;
  try {
    auto db = open_database_connection(file);
    for (const auto& table : schema_tables()) {
      SQLite::Statement columns(*db, "SELECT name FROM pragma_table_info(?)");
      columns.bind(1, table.name);
      std::set<std::string, std::less<>> present;
      while (columns.executeStep()) present.insert(columns.getColumn(0).getString());
      for (const auto& column : table.columns) {
        if (!present.contains(column)) return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void apply_database_configuration() {
  const fs::path& file = paths().DATABASE_PATH;
  secure_database_file(file);
  {
    SQLite::Database db(file, SQLite::OPEN_READWRITE, SQLITE_BUSY_TIMEOUT_MS);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec(CONNECTION_PRAGMAS);
  }
  auto db = open_database_connection(file);
  for (const auto& name : retired_query_indexes()) db->exec("DROP INDEX IF EXISTS " + name);
  for (const auto& table : schema_tables()) {
    if (!table_exists(*db, table.name)) continue;
    for (const auto& index : table.indexes) db->exec(index.create_sql);
    for (const auto& index : table.query_indexes) db->exec(index.create_sql);
  }
  if (table_exists(*db, "jobs")) {
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
    install_job_search_index(*db);
    transaction.commit();
  }
}

void ensure_database_state_rows(UnitOfWork& uow) { insert_missing_state_rows(uow.db()); }

std::optional<fs::path> setup_database(const std::set<std::string, std::less<>>& preserve_tables) {
  const fs::path& file = paths().DATABASE_PATH;
  std::optional<fs::path> backup;
  bool recreated = false;
  if (fs::exists(file)) {
    backup = backup_database();  // a failure stops here, before anything is dropped
    setup_step("backed_up");
    try {
      recreate_in_place(file, preserve_tables);
      recreated = true;
    } catch (const SQLite::Exception& error) {
      if (!is_damaged_database_error(error)) throw;
      // Not a database at all: the backup holds it; start afresh.
    }
  }
  if (!recreated) build_and_replace(file);
  apply_database_configuration();
  setup_step("configured");
  return backup;
}

bool create_database_if_missing() {
  if (fs::exists(paths().DATABASE_PATH)) return false;
  setup_database();
  return true;
}

DatabaseCheckResult check_database() {
  if (!fs::exists(paths().DATABASE_PATH)) {
    return {
        false, "missing",
        "Your saved jobs are not set up yet. Click Clear all saved jobs and history below to create a new, empty list "
        "of saved jobs. Your profile, resume, and preferences will not be affected."};
  }
  if (!database_is_initialized()) {
    return {
        false, "incomplete",
        "Your saved jobs could not be verified. Click Clear all saved jobs and history below to create a new, empty "
        "list of saved jobs. Your profile, resume, and preferences will not be affected."};
  }
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) { ensure_database_state_rows(uow); });
  apply_database_configuration();
  return {true, "ready", std::nullopt};
}

std::optional<fs::path> backup_database() {
  return backup_file(paths().DATABASE_PATH, paths().DATABASE_BACKUP_DIR, DATABASE_BACKUP_PREFIX, DATABASE_BACKUP_SUFFIX,
                     online_backup);
}

DatabaseStats get_database_stats() {
  DatabaseStats stats;
  const fs::path& file = paths().DATABASE_PATH;
  stats.database_path = file.string();
  std::error_code error;
  stats.database_exists = fs::exists(file, error);
  if (!stats.database_exists) return stats;
  const auto size = fs::file_size(file, error);
  stats.database_size = error ? 0 : size;
  if (!database_is_initialized()) return stats;
  with_unit_of_work([&](UnitOfWork& uow) {
    stats.jobs = uow.db().execAndGet("SELECT COUNT(*) FROM jobs").getInt64();
    stats.evaluations = uow.db().execAndGet("SELECT COUNT(*) FROM evaluations WHERE score IS NOT NULL").getInt64();
    stats.processed_listings = uow.db().execAndGet("SELECT COUNT(*) FROM processed_listings").getInt64();
  });
  return stats;
}

std::optional<SearchState> get_search_state(UnitOfWork& uow) {
  SQLite::Statement query(uow.db(),
                          "SELECT id, last_completed_at, previous_completed_at FROM search_state WHERE id = 1");
  if (!query.executeStep()) return std::nullopt;
  SearchState state;
  state.id = query.getColumn(0).getInt64();
  state.last_completed_at = from_db_datetime(query.getColumn(1));
  state.previous_completed_at = from_db_datetime(query.getColumn(2));
  return state;
}

SearchState get_or_create_search_state(UnitOfWork& uow) {
  if (auto state = get_search_state(uow)) return *state;
  uow.db().exec("INSERT INTO search_state (id, last_completed_at, previous_completed_at) VALUES (1, NULL, NULL)");
  return SearchState{};
}

void save_search_state(UnitOfWork& uow, const SearchState& state) {
  SQLite::Statement update(uow.db(),
                           "UPDATE search_state SET last_completed_at = ?, previous_completed_at = ? WHERE id = ?");
  bind_optional(update, 1, state.last_completed_at);
  bind_optional(update, 2, state.previous_completed_at);
  update.bind(3, static_cast<int64_t>(state.id));
  update.exec();
}

bool is_unique_conflict(const SQLite::Exception& error, std::string_view columns) {
  if (error.getExtendedErrorCode() != SQLITE_CONSTRAINT_UNIQUE) return false;
  // The code tells the kind of constraint; only the message tells whose.
  const std::string_view text = error.what();
  const auto colon = text.rfind(": ");
  return colon != std::string_view::npos && text.substr(colon + 2) == columns;
}

}  // namespace bw
