#include "ats/common/scan.h"

#include <chrono>
#include <cstdio>

#include "ats/common/failure_handling.h"
#include "ats/common/pipeline_ports.h"
#include "ats/common/timeout_guard.h"
#include "foundation/errors.h"
#include "foundation/http.h"
#include "foundation/text.h"

namespace bw {

namespace {

std::FILE* marker_stream = nullptr;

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
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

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
  return std::nullopt;
}

std::string padded(std::string label, std::size_t width) {
  if (label.size() < width) label.append(width - label.size(), ' ');
  return label;
}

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

class BoardScan {
 public:
  BoardScan(const ScannerDescription& provider, Logger& logger, ScanStatistics& stats)
      : provider_(provider), logger_(logger), stats_(stats) {}

  void handle_elements(const BoardEntry& entry, const json& elements) {
    BoardContext board{entry, std::nullopt, nullptr};
    for (const json& element : elements) handle_element(board, element);
  }

 private:
  void handle_element(BoardContext& board, const json& element) {
    const BoardEntry& entry = board.entry;
    if (provider_.pre_test == ElementPreTest::SKIP_UNLISTED) {
      const json* listed = member(element, "isListed");
      if (listed && !truthy(*listed)) return;
    }
    if (provider_.pre_test == ElementPreTest::REQUIRE_OBJECT && !element.is_object()) {
      json record = board_record(provider_, entry, "listing");
      record["error"] = std::string(provider_.name) + " listing is not an object";
      record_error(logger_, record, nullptr);
      return;
    }
    const json* id_value = member(element, provider_.id_field);
    std::optional<std::string> listing_id = listing_identifier(id_value, provider_.id_rule);
    if (!listing_id) {
      json record = board_record(provider_, entry, "listing_id");
      record["error"] = std::string(provider_.missing_id_message);
      record_error(logger_, record, nullptr);
      return;
    }
    const json* title_value = member(element, provider_.title_field);
    std::optional<std::string> raw_title;
    if (title_value && !title_value->is_null()) raw_title = value_text(*title_value);

    const std::string stored_id = provider_.listing_key ? provider_.listing_key(entry, *listing_id) : *listing_id;
    try {
      IngestionResult result = ingest_listing(
          provider_.key, entry.company_id, stored_id,
          [&] { return provider_.fetch_detail(board, element, *listing_id); },
          [&](const json& detail) { return provider_.normalize(detail, entry, *listing_id); }, raw_title);
      if (result.skipped_before_detail) {
        ++stats_.skipped_processed;
      } else if (result.passed_filters) {
        ++stats_.passing_filters;
        ++(result.existing ? stats_.existing_jobs : stats_.new_jobs);
      }
    } catch (const WorkerExit&) {
      throw;
    } catch (const http::TimeoutError& timeout) {
      json record = listing_record(entry, id_value, title_value, timeout);
      if (provider_.listing_timeout_branch) {
        logger_.warning(structured_message(record));
      } else {
        record_error(logger_, record);
      }
      listing_line(entry);
    } catch (const std::exception& failure) {
      record_error(logger_, listing_record(entry, id_value, title_value, failure));
      listing_line(entry);
    }
  }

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

void write_marker(const std::string& line) {
  std::FILE* stream = marker_stream ? marker_stream : stdout;
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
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
  if (provider.closing == ClosingStyle::SNAKE_CASE) {
    lines.push_back(padded("excluded_companies:", 26) + with_thousands(excluded));
    lines.push_back(padded("elapsed_seconds:", 26) + one_decimal(elapsed_seconds));
  } else {
    lines.push_back(padded("Excluded companies:", 26) + with_thousands(excluded));
    lines.push_back("[PERF] " + std::string(provider.name) + ": " + one_decimal(elapsed_seconds) + "s elapsed");
  }
  return lines;
}

ScanStatistics run_scan(const ScannerDescription& provider) {
  const auto started = std::chrono::steady_clock::now();
  Logger& logger = get_logger(LogChannel::SEARCH, provider.key);
  const std::string key(provider.key);

  auto [boards, excluded] = load_boards(provider);
  const auto board_count = static_cast<long long>(boards.size());
  const std::string rule(80, '=');
  logger.info(rule);
  logger.info(upper(provider.name) + " SCAN");
  logger.info(rule);
  logger.info(boards_line(provider, board_count));

  ScanStatistics stats;
  ProviderTimeoutGuard guard;
  BoardScan board_scan(provider, logger, stats);

  for (const auto& [board_key, entry] : boards) {
    if (ports::is_excluded_company(entry.company_id)) continue;
    ++stats.boards_scanned;
    write_marker("__APP_PROGRESS__ " + key + " " + std::to_string(stats.boards_scanned) + " " +
                 std::to_string(board_count));

    json elements;
    try {
      elements = provider.list_jobs(entry);
      if (!elements.is_array()) throw http::DataError(std::string(provider.name) + " returned no list of postings.");
    } catch (const WorkerExit&) {
      throw;
    } catch (const http::TimeoutError& timeout) {
      ++stats.boards_failed;
      logger.warning(structured_message(
          {{"company", entry.name}, {"url", entry.url}, {"stage", "fetch"}, {"error", error_text(timeout)}}));
      if (guard.record_timeout()) {
        write_marker("__APP_PROVIDER_STOPPED__ " + key);
        break;
      }
      logger.info("    WARNING: We couldn't search " + entry.name + SKIPPED_BOARD_LINE_END);
      continue;
    } catch (const std::exception& failure) {
      // A refused catalog update inside the handling ends the worker.
      if (handle_expected_http_error(failure, logger, stats, entry.name, entry.company_id, entry.url, provider.name)) {
        continue;
      }
      json record = board_record(provider, entry, "fetch");
      record["error"] = error_text(failure);
      record_error(logger, record);
      logger.info("    WARNING: We couldn't search " + entry.name + SKIPPED_BOARD_LINE_END);
      continue;
    }
    guard.record_success();
    if (elements.empty() && !provider.empty_list_note.empty()) {
      std::string note(provider.empty_list_note);
      const auto at = note.find("{name}");
      if (at != std::string::npos) note.replace(at, 6, entry.name);
      logger.info(note);
    }
    stats.jobs_retrieved += static_cast<std::int64_t>(elements.size());
    board_scan.handle_elements(entry, elements);
  }

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  logger.info(rule);
  logger.info(upper(provider.name) + " SCAN COMPLETE");
  logger.info(rule);
  for (const auto& line : closing_statistics_lines(provider, stats, excluded, elapsed)) logger.info(line);
  return stats;
}

}  // namespace bw
