// Named log channels: one file per channel and suffix in the user-data logs
// folder, rotated at 5 MiB with three copies. Records never reach stdout,
// which worker children keep for progress markers.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace bw {

enum class LogChannel { APP, SEARCH, EVALUATION };

std::string_view log_channel_value(LogChannel channel);

inline constexpr std::uintmax_t MAX_LOG_BYTES = 5'242'880;
inline constexpr int BACKUP_COUNT = 3;
inline constexpr std::uintmax_t MAX_TOTAL_LOG_BYTES = 52'428'800;

// One log file. Thread-safe; a failed write loses the record and nothing else.
class Logger {
 public:
  explicit Logger(std::filesystem::path file);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void info(std::string_view message);
  void warning(std::string_view message);
  void error(std::string_view message);
  // The record is followed by the failure's type and message (and those of
  // nested failures) on the next lines.
  void exception(std::string_view message, const std::exception& failure);
  void exception(std::string_view message, std::exception_ptr failure);

  const std::filesystem::path& file() const { return file_; }

 private:
  friend class HeldRecords;
  void write(std::string_view level, std::string_view message, std::string_view detail = {});
  void append(const std::string& lines);
  void rotate_locked();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::FILE* stream_ = nullptr;
};

// While it lives, the records this thread writes to the logger are held back
// and then written in one piece, so that work done side by side by several
// threads still reads as one block per piece of work.
class HeldRecords {
 public:
  explicit HeldRecords(Logger& logger);
  ~HeldRecords();
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;

  // Writes what is held so far.
  void flush();

 private:
  friend class Logger;
  Logger& logger_;
  HeldRecords* outer_;
  std::string lines_;
};

// The logger for a channel and optional suffix ("search.greenhouse"); the same
// object for the same name. A blank suffix throws std::invalid_argument.
Logger& get_logger(LogChannel channel);
Logger& get_logger(LogChannel channel, std::string_view suffix);

// Deletes the oldest files of the log folder until it holds at most 50 MiB.
void maintain_logs();
void maintain_logs(const std::filesystem::path& log_dir, std::uintmax_t cap = MAX_TOTAL_LOG_BYTES);

// The failure's description for the trace lines of a record: type and
// message, nested failures on following lines. Developers' detail only.
std::string describe_exception(std::exception_ptr failure);

// The failure's own sentence, without its type: what a record's message line
// or a user may be shown.
std::string exception_message(std::exception_ptr failure);

}  // namespace bw
