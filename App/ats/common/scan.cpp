/*
 * Runs one provider's scan, from loading its boards to the closing statistics. run_scan settles
 * how many boards may be in flight and starts BoardLoop, whose threads each take the next board,
 * fetch its postings and pass them to BoardScan, which sends them one by one through
 * ingest_listing. Counts gather per board and join the shared total under a lock, and a marker
 * line then reports the new total. A failed listing or board is logged and counted and the scan
 * goes on, while a stop request or an unexpected failure ends the loop and is rethrown to the
 * caller.
 */
#include "ats/common/scan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ats/common/client.h"
#include "ats/common/failure_handling.h"
#include "ats/common/pipeline_ports.h"
#include "ats/common/timeout_guard.h"
#include "foundation/errors.h"
#include "foundation/http.h"
#include "foundation/profile.h"
#include "foundation/text.h"

namespace bw {

namespace {

// Null stands for stdout. The pointer has no lock, so it is to be set before the scan threads
// start.
std::FILE* marker_stream = nullptr;

// The pointer leads into element and lives no longer than it. Null means a missing member or an
// element that is no object; a member holding JSON null gives a pointer to that null, so callers
// test for both.
const json* member(const json& element, std::string_view name) {
  if (!element.is_object()) return nullptr;
  auto found = element.find(std::string(name));
  return found == element.end() ? nullptr : &*found;
}

// Python-like truth of a JSON value, for Ashby's isListed.
bool truthy(const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  // Only the length counts: the strings "0" and "false" are both true.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

// The number 42 and the string "42" give the same text. Unsigned is tested first because
// is_number_integer is true for unsigned values too, and those beyond the signed range would come
// out negative.
std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return dump_one_line(value);
}

// The listing identifier as text, or nothing when it counts as missing.
std::optional<std::string> listing_identifier(const json* value, IdentifierRule rule) {
  if (!value || value->is_null()) return std::nullopt;
  std::string text = value_text(*value);
  // For the text " 7 " the first two rules keep the blanks and the third gives "7". For an empty
  // text the first rule returns an empty identifier and the other two return nothing.
  switch (rule) {
    case IdentifierRule::ABSENT_OR_NULL:
      return text;
    case IdentifierRule::EMPTY_OR_ABSENT:
      if (text.empty()) return std::nullopt;
      return text;
    case IdentifierRule::BLANK_OR_ABSENT_TRIMMED: {
      std::string trimmed = trim(text);
      if (trimmed.empty()) return std::nullopt;
      return trimmed;
    }
  }
  // Each case above returns, so only a rule not named there gets here.
  return std::nullopt;
}

std::string padded(std::string label, std::size_t width) {
  if (label.size() < width) label.append(width - label.size(), ' ');
  return label;
}

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte characters pass
// unchanged.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string one_decimal(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

// The members shared by the records of one board.
json board_record(const ScannerDescription& provider, const BoardEntry& entry, std::string_view stage) {
  json record{{"company", entry.name}, {"url", entry.url}, {"stage", std::string(stage)}};
  if (!provider.board_field.empty() && provider.board_field_in_records) {
    record[std::string(provider.board_field)] = entry.board_value;
  }
  return record;
}

const std::string SKIPPED_BOARD_LINE_END = ". We skipped it and continued.";

// Takes one board's postings through ingestion in their order. The statistics it adds to belong to
// that board alone, so counting needs no lock. It holds references, and the provider, logger and
// statistics must outlive it.
class BoardScan {
 public:
  BoardScan(const ScannerDescription& provider, Logger& logger, ScanStatistics& stats)
      : provider_(provider), logger_(logger), stats_(stats) {}

  void handle_elements(const BoardEntry& entry, const json& elements) {
    // One context serves all elements of the board, so each fetch_detail call is handed the same
    // one.
    BoardContext board{entry, std::nullopt, nullptr};
    for (const json& element : elements) handle_element(board, element);
  }

 private:
  void handle_element(BoardContext& board, const json& element) {
    const BoardEntry& entry = board.entry;
    if (provider_.pre_test == ElementPreTest::SKIP_UNLISTED) {
      const json* listed = member(element, "isListed");
      // A missing isListed counts as listed. An unlisted element is dropped without an error or a
      // count of its own.
      if (listed && !truthy(*listed)) return;
    }
    // For other providers an element that is no object passes this test and is reported as a
    // missing identifier instead, because member finds nothing in it.
    if (provider_.pre_test == ElementPreTest::REQUIRE_OBJECT && !element.is_object()) {
      json record = board_record(provider_, entry, "listing");
      record["error"] = std::string(provider_.name) + " listing is not an object";
      // No exception is being handled here, so the explicit null makes record_error write a plain
      // error.
      record_error(logger_, record, nullptr);
      ++stats_.other_errors;
      return;
    }
    const json* id_value = member(element, provider_.id_field);
    std::optional<std::string> listing_id = listing_identifier(id_value, provider_.id_rule);
    if (!listing_id) {
      json record = board_record(provider_, entry, "listing_id");
      record["error"] = std::string(provider_.missing_id_message);
      record_error(logger_, record, nullptr);
      ++stats_.other_errors;
      return;
    }
    const json* title_value = member(element, provider_.title_field);
    std::optional<std::string> raw_title;
    // A null title stays unset, and ingest_listing then goes on to the detail request without a
    // title check.
    if (title_value && !title_value->is_null()) raw_title = value_text(*title_value);

    // The derived key is what the pipeline remembers as processed; fetch_detail and normalize
    // still get the provider's own identifier.
    const std::string stored_id = provider_.listing_key ? provider_.listing_key(entry, *listing_id) : *listing_id;
    try {
      IngestionResult result = ingest_listing(
          provider_.key, entry.company_id, stored_id,
          [&] { return provider_.fetch_detail(board, element, *listing_id); },
          [&](const json& detail) { return provider_.normalize(detail, entry, *listing_id); }, raw_title);
      // A title rejection comes back without a job or a flag and matches no branch, so it shows up
      // only in the filter summary.
      if (result.skipped_before_detail) {
        ++stats_.skipped_processed;
      } else if (result.passed_filters) {
        ++stats_.passing_filters;
        ++(result.existing ? stats_.existing_jobs : stats_.new_jobs);
      } else if (result.job) {
        ++stats_.on_hold_jobs;
      }
    } catch (const WorkerExit&) {
      // Caught ahead of the general handler so that a stop request is not counted as one failed
      // job.
      throw;
    } catch (const http::TimeoutError& timeout) {
      // A timeout on a single listing counts as an ordinary error and does not reach the timeout
      // guard, which is told about board fetches only. The provider's flag changes just how it is
      // logged.
      json record = listing_record(entry, id_value, title_value, timeout);
      if (provider_.listing_timeout_branch) {
        logger_.warning(structured_message(record));
      } else {
        record_error(logger_, record);
      }
      ++stats_.other_errors;
      listing_line(entry);
    } catch (const std::exception& failure) {
      record_error(logger_, listing_record(entry, id_value, title_value, failure));
      ++stats_.other_errors;
      listing_line(entry);
    }
  }

  // The identifier and title go in as the raw JSON received, before any trimming or conversion,
  // and as null when absent.
  json listing_record(const BoardEntry& entry, const json* id_value, const json* title_value,
                      const std::exception& failure) const {
    json record = board_record(provider_, entry, "process");
    record["job_id"] = id_value ? *id_value : json(nullptr);
    record["title"] = title_value ? *title_value : json(nullptr);
    record["error"] = error_text(failure);
    return record;
  }

  void listing_line(const BoardEntry& entry) {
    logger_.info("    WARNING: We couldn't process one job from " + entry.name + SKIPPED_BOARD_LINE_END);
  }

  const ScannerDescription& provider_;
  Logger& logger_;
  ScanStatistics& stats_;
};

}  // namespace

std::pair<BoardMap, int> load_boards(const ScannerDescription& provider) {
  auto parameter = provider.board_parameter;
  std::string field(provider.board_field);
  // The builder captures its two values by copy and so does not depend on provider.
  return load_ats_boards(provider.key, provider.name, provider.parse_url, provider.board_key,
                         [parameter, field](const std::string& company_id, const std::string& name,
                                            const std::string& url, const json& parameters) {
                           BoardEntry entry;
                           entry.company_id = company_id;
                           entry.board_value = parameter(parameters);
                           entry.name = name.empty() ? entry.board_value : name;
                           entry.url = url;
                           entry.board_field = field;
                           entry.parameters = parameters;
                           return entry;
                         });
}

void record_error(Logger& logger, const json& error, std::exception_ptr failure) {
  if (failure) {
    logger.exception(structured_message(error), failure);
  } else {
    logger.error(structured_message(error));
  }
}

void set_marker_stream(std::FILE* stream) { marker_stream = stream; }

// The flush sends each marker out at once, even when the stream is a pipe or file with a large
// buffer. The line is written in several calls, so threads must not overlap here; BoardLoop calls
// it under its mutex.
void write_marker(const std::string& line) {
  std::FILE* stream = marker_stream ? marker_stream : stdout;
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The fields are told apart by position alone. With key "k", 3 boards, 2 new jobs, 1 on hold and
// no errors, the line ends in "k 3 2 1 0".
void write_counts_marker(std::string_view key, const ScanStatistics& stats) {
  write_marker("__APP_SCAN_COUNTS__ " + std::string(key) + " " + std::to_string(stats.boards_scanned) + " " +
               std::to_string(stats.new_jobs) + " " + std::to_string(stats.on_hold_jobs) + " " +
               std::to_string(stats.errors()));
}

std::string boards_line(const ScannerDescription& provider, long long board_count) {
  return "Boards: " +
         (provider.board_count_with_separators ? with_thousands(board_count) : std::to_string(board_count));
}

std::vector<std::string> closing_statistics_lines(const ScannerDescription& provider, const ScanStatistics& stats,
                                                  int excluded, double elapsed_seconds) {
  std::vector<std::string> lines;
  for (const auto& [key, count] : stats.entries()) {
    lines.push_back(padded(std::string(key) + ":", 26) + with_thousands(count));
  }
  // The style affects only the last two lines; the counters above are the same for both.
  if (provider.closing == ClosingStyle::SNAKE_CASE) {
    lines.push_back(padded("excluded_companies:", 26) + with_thousands(excluded));
    lines.push_back(padded("elapsed_seconds:", 26) + one_decimal(elapsed_seconds));
  } else {
    lines.push_back(padded("Excluded companies:", 26) + with_thousands(excluded));
    lines.push_back("[PERF] " + std::string(provider.name) + ": " + one_decimal(elapsed_seconds) + "s elapsed");
  }
  return lines;
}

// A missing setting or one of the wrong type gives the default, while an integer out of range
// moves to the nearest bound: 0 becomes 1, but 3.0 is no integer and gives the default.
int max_parallel_boards_setting(const ordered_json& profile) {
  if (!profile.is_object()) return DEFAULT_MAX_PARALLEL_BOARDS;
  const auto scan = profile.find("scan");
  if (scan == profile.end() || !scan->is_object()) return DEFAULT_MAX_PARALLEL_BOARDS;
  const auto value = scan->find("max_parallel_boards");
  if (value == scan->end() || !value->is_number_integer() || value->is_boolean()) return DEFAULT_MAX_PARALLEL_BOARDS;
  // Clamping in long long before the cast keeps a large value from being mangled by the narrowing
  // to int.
  return static_cast<int>(std::clamp<long long>(value->get<long long>(), 1, MAX_PARALLEL_BOARDS_LIMIT));
}

namespace {

// The board loop, shared by the threads that fetch boards side by side (one
// thread when a single board is in flight). Boards are handed out in the
// map's order; each board's own requests stay in their order on its thread.
class BoardLoop {
 public:
  // Keeps references to the provider, logger and boards, which must stay alive and unchanged until
  // run returns.
  BoardLoop(const ScannerDescription& provider, Logger& logger, const BoardMap& boards, bool hold_records)
      : provider_(provider),
        logger_(logger),
        boards_(boards),
        key_(provider.key),
        board_count_(std::to_string(boards.size())),
        hold_records_(hold_records) {}

  // One thread or none means the caller's own thread does the work; with no boards, work finds
  // nothing to do and returns.
  void run(int threads) {
    if (threads <= 1) {
      work();
    } else {
      std::vector<std::thread> workers;
      workers.reserve(static_cast<std::size_t>(threads));
      for (int i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
      // All threads have ended before failure_ is read below, so that read needs no lock.
      for (auto& worker : workers) worker.join();
    }
    // A stop request or a failure outside the board handlers ends the worker.
    if (failure_) std::rethrow_exception(failure_);
  }

  // Takes no lock, so it is to be read only after run has returned.
  const ScanStatistics& statistics() const { return stats_; }

 private:
  void work() {
    for (;;) {
      const BoardEntry* entry = next_board();
      if (!entry) return;
      // Filled without a lock and added to the total once. If the board fails halfway, what was
      // counted up to then is still added.
      ScanStatistics board_stats;
      bool stop = false;
      try {
        // Lives inside the try block, so it is gone before the mutex is taken and the counts
        // marker is written.
        std::optional<HeldRecords> held;
        if (hold_records_) held.emplace(logger_);
        stop = scan_board(*entry, board_stats);
      } catch (...) {
        // An exception leaving a thread would end the process, so it is kept for run to rethrow.
        // next_board then hands out nothing more, while boards already in flight run to their end.
        note_failure();
      }
      std::lock_guard lock(mutex_);
      add(board_stats);
      // Adding and writing under one lock keeps the markers in the order of the totals they
      // report.
      write_counts_marker(key_, stats_);
      // Several boards in flight may each ask for the stop; stopped_ keeps the marker to a single
      // line.
      if (stop && !stopped_) {
        stopped_ = true;
        write_marker("__APP_PROVIDER_STOPPED__ " + key_);
      }
    }
  }

  // The next board to fetch, counted and announced; nothing when the loop ends.
  const BoardEntry* next_board() {
    std::lock_guard lock(mutex_);
    while (!stopped_ && !failure_ && next_ < boards_.size()) {
      const BoardEntry& entry = boards_[next_++].second;
      try {
        // Here catalog_mutex_ is taken while mutex_ is held. scan_board never holds both at once,
        // and code added there must not take them in the opposite order, or two threads could wait
        // for each other.
        std::lock_guard catalog(catalog_mutex_);
        // Checked again at hand-out, since a company can become excluded after the boards were
        // loaded. A board skipped this way is neither counted nor announced, so progress may end
        // below the announced total.
        if (ports::is_excluded_company(entry.company_id)) continue;
      } catch (...) {
        // Set directly because mutex_ is already held; note_failure would try to lock it a second
        // time.
        failure_ = std::current_exception();
        return nullptr;
      }
      ++stats_.boards_scanned;
      write_marker("__APP_PROGRESS__ " + key_ + " " + std::to_string(stats_.boards_scanned) + " " + board_count_);
      return &entry;
    }
    return nullptr;
  }

  // Must be called from a catch block. The first failure is kept and later ones are dropped.
  void note_failure() {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }

  // The caller holds mutex_. boards_scanned is left out because next_board has already counted the
  // board, and a counter added to ScanStatistics must also be added here to reach the total.
  void add(const ScanStatistics& board) {
    stats_.boards_failed += board.boards_failed;
    stats_.jobs_retrieved += board.jobs_retrieved;
    stats_.skipped_processed += board.skipped_processed;
    stats_.passing_filters += board.passing_filters;
    stats_.new_jobs += board.new_jobs;
    stats_.existing_jobs += board.existing_jobs;
    stats_.on_hold_jobs += board.on_hold_jobs;
    stats_.other_errors += board.other_errors;
  }

  // One board; true when the timeout guard now stops the provider.
  bool scan_board(const BoardEntry& entry, ScanStatistics& stats) {
    json elements;
    try {
      elements = provider_.list_jobs(entry);
      // Thrown inside the try, so that an answer that is no array is handled below like a failed
      // fetch.
      if (!elements.is_array()) throw http::DataError(std::string(provider_.name) + " returned no list of postings.");
    } catch (const WorkerExit&) {
      throw;
    } catch (const http::TimeoutError& timeout) {
      ++stats.boards_failed;
      logger_.warning(structured_message(
          {{"company", entry.name}, {"url", entry.url}, {"stage", "fetch"}, {"error", error_text(timeout)}}));
      bool stop = false;
      {
        std::lock_guard lock(mutex_);
        // record_timeout stands first so that the guard hears of the timeout even after a stop. If
        // another board has already stopped the provider, this one returns true as well and leaves
        // out the skip line.
        stop = guard_.record_timeout() || stopped_;
      }
      if (stop) return true;
      logger_.info("    WARNING: We couldn't search " + entry.name + SKIPPED_BOARD_LINE_END);
      return false;
    } catch (const std::exception& failure) {
      // A refused catalog update inside the handling ends the worker.
      bool handled = false;
      {
        std::lock_guard catalog(catalog_mutex_);
        handled = handle_expected_http_error(failure, logger_, stats, entry.name, entry.company_id, entry.url,
                                             provider_.name);
      }
      if (handled) return false;
      json record = board_record(provider_, entry, "fetch");
      record["error"] = error_text(failure);
      record_error(logger_, record);
      ++stats.other_errors;
      logger_.info("    WARNING: We couldn't search " + entry.name + SKIPPED_BOARD_LINE_END);
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      // Reported as soon as the list has arrived, so trouble with single listings has no bearing
      // on the guard.
      guard_.record_success();
    }
    if (elements.empty() && !provider_.empty_list_note.empty()) {
      std::string note(provider_.empty_list_note);
      const auto at = note.find("{name}");
      // The placeholder is 6 characters long, and only its first occurrence is replaced.
      if (at != std::string::npos) note.replace(at, 6, entry.name);
      logger_.info(note);
    }
    // Counts all elements received, including those that are unlisted, malformed or already
    // processed.
    stats.jobs_retrieved += static_cast<std::int64_t>(elements.size());
    BoardScan(provider_, logger_, stats).handle_elements(entry, elements);
    return false;
  }

  const ScannerDescription& provider_;
  Logger& logger_;
  const BoardMap& boards_;
  const std::string key_;
  const std::string board_count_;
  const bool hold_records_;

  std::mutex mutex_;  // the fields below
  std::size_t next_ = 0;
  ScanStatistics stats_;
  ProviderTimeoutGuard guard_;
  bool stopped_ = false;
  std::exception_ptr failure_;
  // Catalog reads and updates, one at a time within the process.
  std::mutex catalog_mutex_;
};

}  // namespace

ScanStatistics run_scan(const ScannerDescription& provider, std::optional<int> max_parallel_boards) {
  // Taken before the profile and catalog are loaded, so the elapsed time includes both.
  const auto started = std::chrono::steady_clock::now();
  Logger& logger = get_logger(LogChannel::SEARCH, provider.key);

  int parallel = DEFAULT_MAX_PARALLEL_BOARDS;
  if (max_parallel_boards) {
    // An explicit argument takes the place of the profile, which is then not read, but is held to
    // the same limits.
    parallel = std::clamp(*max_parallel_boards, 1, MAX_PARALLEL_BOARDS_LIMIT);
  } else {
    try {
      parallel = max_parallel_boards_setting(load_profile());
    } catch (const std::exception&) {
      // An unreadable profile is reported where it is edited; scan at the default.
    }
  }
  // Follows the setting and not the thread count, which is known only once the boards are loaded.
  ats::set_requests_per_host(parallel);

  auto [boards, excluded] = load_boards(provider);
  const auto board_count = static_cast<long long>(boards.size());
  const std::string rule(80, '=');
  logger.info(rule);
  logger.info(upper(provider.name) + " SCAN");
  logger.info(rule);
  logger.info(boards_line(provider, board_count));

  // No more threads than boards: a setting of 4 with 3 boards gives 3, and no boards gives 0.
  const int threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(parallel), boards.size()));
  // Holding records depends on the setting too, so it also applies when a single board leaves only
  // one thread.
  BoardLoop loop(provider, logger, boards, parallel > 1);
  // Throws after a stop request or an unexpected failure; the closing lines are then not written,
  // and the markers already sent are the last report.
  loop.run(threads);
  const ScanStatistics& stats = loop.statistics();
  // Each board sent its counts; a provider without boards reports its zeros.
  if (stats.boards_scanned == 0) write_counts_marker(provider.key, stats);

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  logger.info(rule);
  logger.info(upper(provider.name) + " SCAN COMPLETE");
  logger.info(rule);
  for (const auto& line : closing_statistics_lines(provider, stats, excluded, elapsed)) logger.info(line);
  return stats;
}

}  // namespace bw
