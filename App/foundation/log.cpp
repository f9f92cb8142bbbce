/*
 * Writes timestamped records to one file per logger name, rotates those files by size and trims
 * the log directory to a total size. Loggers are created on first request and kept in a
 * mutex-guarded registry, so callers asking for the same name share one stream and one lock. A
 * record is formatted first, then either collected by a HeldRecords active on the calling thread
 * or appended to the file under the logger's mutex. Failures while appending are swallowed, so
 * logging does not interrupt the work being logged.
 */
#include "foundation/log.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>
#include <sys/stat.h>

#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/time_util.h"

namespace bw {

namespace fs = std::filesystem;

std::string_view log_channel_value(LogChannel channel) {
  switch (channel) {
    case LogChannel::APP:
      return "app";
    case LogChannel::SEARCH:
      return "search";
    case LogChannel::EVALUATION:
      return "evaluation";
  }
  throw std::invalid_argument("get_logger() requires a LogChannel value.");
}

namespace {

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. The raw name is
// returned when demangling fails.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

void describe_into(std::string& out, std::exception_ptr failure, int depth);

// Follows nested exceptions from the outside in: rethrow_if_nested throws the inner one, and the
// catch hands it to the other overload one level deeper. A Y wrapped in an X reads "X: outer",
// then "Caused by: Y: inner" on the next line.
void describe_into(std::string& out, const std::exception& e, int depth) {
  if (!out.empty()) out += "\nCaused by: ";
  out += demangle(typeid(e).name()) + ": " + e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (...) {
    describe_into(out, std::current_exception(), depth + 1);
  }
}

void describe_into(std::string& out, std::exception_ptr failure, int depth) {
  // Depths 0 to 8 are described, so a longer chain is cut after nine exceptions.
  if (!failure || depth > 8) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    describe_into(out, e, depth);
  } catch (...) {
    if (!out.empty()) out += "\nCaused by: ";
    out += "unknown exception";
  }
}

}  // namespace

std::string describe_exception(std::exception_ptr failure) {
  std::string out;
  describe_into(out, failure, 0);
  return out;
}

// Gives the outermost message alone, without the type name or the nested causes that
// describe_exception adds.
std::string exception_message(std::exception_ptr failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

Logger::Logger(fs::path file) : file_(std::move(file)) {}

Logger::~Logger() {
  if (stream_) std::fclose(stream_);
}

void Logger::info(std::string_view message) { write("INFO", message); }
void Logger::warning(std::string_view message) { write("WARNING", message); }
void Logger::error(std::string_view message) { write("ERROR", message); }

void Logger::exception(std::string_view message, const std::exception& failure) {
  // Described in place: an exception_ptr made from the reference would hold a
  // sliced std::exception without the failure's type and message.
  std::string detail;
  describe_into(detail, failure, 0);
  write("ERROR", message, "Traceback: " + detail);
}

void Logger::exception(std::string_view message, std::exception_ptr failure) {
  write("ERROR", message, "Traceback: " + describe_exception(failure));
}

// The caller must hold mutex_. The stream is closed first and left null, which makes append() open
// a new file under the original name.
void Logger::rotate_locked() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  std::error_code ec;
  // Goes from the highest number down so that each name is vacated before the next file moves into
  // it. With a BACKUP_COUNT of 3, .2 becomes .3, then .1 becomes .2, and last the current file
  // becomes .1.
  for (int i = BACKUP_COUNT - 1; i >= 1; --i) {
    fs::path from = file_.string() + "." + std::to_string(i);
    fs::path to = file_.string() + "." + std::to_string(i + 1);
    if (fs::exists(from, ec)) fs::rename(from, to, ec);
  }
  fs::rename(file_, file_.string() + ".1", ec);
}

namespace {
// Top of a per-thread stack linked through outer_, so a hold on one thread does not capture
// records from another.
thread_local HeldRecords* held_records = nullptr;
}  // namespace

// Holds must end on the thread that began them and in reverse order, because the destructor simply
// puts outer_ back on top.
HeldRecords::HeldRecords(Logger& logger) : logger_(logger), outer_(held_records) { held_records = this; }

HeldRecords::~HeldRecords() {
  held_records = outer_;
  flush();
}

void HeldRecords::flush() {
  // Goes straight to append(), since write() could collect the lines again. The whole block is
  // written under one lock, so other threads using this logger cannot interleave with it.
  logger_.append(lines_);
  lines_.clear();
}

void Logger::write(std::string_view level, std::string_view message, std::string_view detail) {
  std::string line = local_log_time(now_utc());
  line += " [";
  line += level;
  line += "] ";
  line += sanitize_utf8(message);
  if (!detail.empty()) {
    line += "\n";
    line += sanitize_utf8(detail);
  }
  line += "\n";
  // The innermost hold for this logger takes the record; holds for other loggers are passed over.
  for (HeldRecords* held = held_records; held; held = held->outer_) {
    if (&held->logger_ == this) {
      held->lines_ += line;
      return;
    }
  }
  append(line);
}

void Logger::append(const std::string& line) {
  if (line.empty()) return;
  std::lock_guard lock(mutex_);
  try {
    // Another process may have rotated the file under us: follow the name.
    struct stat by_name {};
    const bool exists = ::stat(file_.c_str(), &by_name) == 0;
    if (stream_) {
      struct stat by_handle {};
      // Device and inode together identify a file. If they differ, or the name is gone, the open
      // stream belongs to a renamed or deleted file and is closed so that the name is opened
      // afresh below.
      if (!exists || ::fstat(fileno(stream_), &by_handle) != 0 || by_handle.st_ino != by_name.st_ino ||
          by_handle.st_dev != by_name.st_dev) {
        std::fclose(stream_);
        stream_ = nullptr;
      }
    }
    std::uintmax_t size = exists ? static_cast<std::uintmax_t>(by_name.st_size) : 0;
    // An empty file is not rotated, so a block larger than MAX_LOG_BYTES is still written whole to
    // a fresh file instead of causing a pointless rotation.
    if (size > 0 && size + line.size() >= MAX_LOG_BYTES) {
      rotate_locked();
      size = 0;
    }
    if (!stream_) {
      std::error_code ec;
      fs::create_directories(file_.parent_path(), ec);
      // Close-on-exec: the server and its workers must not inherit the
      // launcher's or the server's log handles.
#if defined(_WIN32)
      stream_ = std::fopen(file_.c_str(), "abN");
#else
      stream_ = std::fopen(file_.c_str(), "abe");
#endif
      // The record is dropped, but stream_ stays null, so the next append tries to open the file
      // again.
      if (!stream_) return;
    }
    // The size check above relies on stat, which does not see bytes still in the stdio buffer, so
    // each write is flushed.
    if (std::fwrite(line.data(), 1, line.size(), stream_) == line.size()) std::fflush(stream_);
  } catch (...) {
    // A record that cannot be written is lost; the caller goes on.
  }
}

namespace {
std::mutex registry_mutex;
std::map<std::string, std::unique_ptr<Logger>>& registry() {
  static auto* loggers = new std::map<std::string, std::unique_ptr<Logger>>();  // outlives static destructors
  return *loggers;
}

// The lock spans both lookup and insertion; otherwise two threads could create separate loggers,
// with separate mutexes, for one file. Entries are not removed here and live behind unique_ptr, so
// returned references stay valid as the map grows.
Logger& logger_for_name(const std::string& name) {
  std::lock_guard lock(registry_mutex);
  auto& loggers = registry();
  auto it = loggers.find(name);
  if (it != loggers.end()) return *it->second;
  std::error_code ec;
  fs::create_directories(paths().DATA_LOG_DIR, ec);
  auto logger = std::make_unique<Logger>(paths().DATA_LOG_DIR / (name + ".log"));
  Logger& ref = *logger;
  loggers.emplace(name, std::move(logger));
  return ref;
}
}  // namespace

Logger& get_logger(LogChannel channel) { return logger_for_name(std::string(log_channel_value(channel))); }

Logger& get_logger(LogChannel channel, std::string_view suffix) {
  // Trimmed before the name is built, so "a" and " a " share one logger; with SEARCH both write to
  // search.a.log.
  const std::string trimmed = trim(suffix);
  if (trimmed.empty()) throw std::invalid_argument("Logger suffix must be a non-empty string.");
  return logger_for_name(std::string(log_channel_value(channel)) + "." + trimmed);
}

void maintain_logs() { maintain_logs(paths().DATA_LOG_DIR); }

void maintain_logs(const fs::path& log_dir, std::uintmax_t cap) {
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  struct Entry {
    fs::path path;
    std::uintmax_t size;
    fs::file_time_type mtime;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  // Every regular file in the directory counts towards the cap, whatever its name. One whose size
  // or time cannot be read is skipped, while an error in the iteration itself ends the scan with
  // what was gathered.
  for (fs::directory_iterator it(log_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    const auto mtime = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    entries.push_back({it->path(), size, mtime});
    total += size;
  }
  if (total <= cap) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
  // Oldest files go first, and only until the total fits. With a cap of 100 and sizes 60, 50 and
  // 30 from oldest to newest, removing the 60 leaves 80 and the loop stops. A file that cannot be
  // removed still counts, so the next newer one is tried.
  for (const auto& entry : entries) {
    if (total <= cap) break;
    std::error_code remove_ec;
    if (fs::remove(entry.path, remove_ec) && !remove_ec) total -= entry.size;
  }
}

}  // namespace bw
