/*
 * Sets up the world one scan test runs in and reads back what the scan left there. The constructor
 * makes a fresh data root, database, catalog and filter profile, then swaps process-wide hooks for
 * test ones; the destructor takes down the rewrites, the probe and the marker stream. Markers go
 * to a temporary file that is re-read from its start at each call, while a log is read from the
 * size it had when its LogTail was made. The functions at the end query the job database directly,
 * so a test flushes pending processed listings before asking for them.
 */
#include "scan_support/scan_environment.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "ats/common/client.h"
#include "ats/common/failure_handling.h"
#include "ats/common/ingestion.h"
#include "ats/common/scan.h"
#include "companies/catalog.h"
#include "filters/filters.h"
#include "foundation/log.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/sandbox.h"

namespace bw::test {

// The file's present size becomes the starting point: with 500 bytes already there, text() begins
// at byte 500. A file that does not exist yet starts at 0, so all that is later written to it
// counts as new.
LogTail::LogTail(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code error;
  offset_ = std::filesystem::exists(file_, error) ? std::filesystem::file_size(file_, error) : 0;
}

// Opens the file anew at each call, so a later call also sees lines written since. Binary mode
// keeps offset_ a plain byte count. A file that cannot be opened gives empty text.
std::string LogTail::text() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset_));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Cuts after the first "] ", so "12:00 [INFO] a] b" gives "a] b". A line without both separators,
// such as the second line of a message with a line break, is left out.
std::vector<std::string> LogTail::messages() const {
  std::vector<std::string> lines;
  std::istringstream in(text());
  std::string line;
  while (std::getline(in, line)) {
    // "<time> [LEVEL] message"
    auto close = line.find("] ");
    if (line.find(" [") != std::string::npos && close != std::string::npos) {
      lines.push_back(line.substr(close + 2));
    }
  }
  return lines;
}

// The order matters: data_root_ must be known before catalog() writes below it, and the database
// must be set up before new_process() flushes records into it.
ScanEnvironment::ScanEnvironment() {
  data_root_ = reset_sandbox_roots();
  close_idle_database_connections();
  clear_company_cache();
  setup_database();
  configure_filter_profile(scan_profile());
  catalog({});
  new_process();
  server_.install_rewrites();
  // Waits that go through the sleeper return at once, so retries cost a test no real time.
  ats::set_sleeper_for_tests([](double) {});
  ats::set_timeouts_for_tests(std::make_pair(std::chrono::milliseconds(2000), std::chrono::milliseconds(600)));
  marker_file_ = std::tmpfile();
  set_marker_stream(marker_file_);
  set_board_probe({});
}

ScanEnvironment::~ScanEnvironment() {
  // Kept-alive connections would hold the fake server's stop for its whole
  // keep-alive timeout.
  ats::close_connections_for_tests();
  // Detached before the file is closed, so no marker can be written to a closed stream.
  set_marker_stream(nullptr);
  if (marker_file_) std::fclose(marker_file_);
  // A test's probe may hold references to that test's locals, so it must not stay installed for
  // the next one.
  set_board_probe({});
  FakeBoards::remove_rewrites();
  // An exception leaving a destructor would end the whole test program, so a failed flush is
  // swallowed and the reset below still runs.
  try {
    flush_processed_listings();
  } catch (...) {
  }
  reset_ingestion_state();
}

// Flushes first, so that pending records are written before the state is reset.
void ScanEnvironment::new_process() const {
  flush_processed_listings();
  reset_ingestion_state();
}

// The cache is cleared after the write; otherwise a lookup could still answer from the previous
// catalog.
void ScanEnvironment::catalog(const std::vector<nlohmann::ordered_json>& companies) const {
  write_catalog(data_root_, companies);
  clear_company_cache();
}

// The call is qualified because the member's own name hides the free function.
nlohmann::json ScanEnvironment::read_catalog() const { return bw::test::read_catalog(data_root_); }

LogTail ScanEnvironment::search_log(const std::string& provider) const {
  return LogTail(get_logger(LogChannel::SEARCH, provider).file());
}

namespace {

bool is_counts_marker(const std::string& line) { return line.starts_with("__APP_SCAN_COUNTS__"); }

}  // namespace

std::vector<std::string> ScanEnvironment::markers() const {
  std::vector<std::string> lines;
  for (auto& line : all_marker_lines()) {
    if (!is_counts_marker(line)) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> ScanEnvironment::counts_markers() const {
  std::vector<std::string> lines;
  for (auto& line : all_marker_lines()) {
    if (is_counts_marker(line)) lines.push_back(std::move(line));
  }
  return lines;
}

// Reads the same stream the markers are written to. C requires a flush or a reposition between
// writing and reading, hence the flush and rewind before the loop.
std::vector<std::string> ScanEnvironment::all_marker_lines() const {
  std::vector<std::string> lines;
  std::fflush(marker_file_);
  std::rewind(marker_file_);
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, marker_file_)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  // Back to the end, so that the next marker is appended after the ones just read.
  std::fseek(marker_file_, 0, SEEK_END);
  return lines;
}

// Column numbers follow the SELECT list, so the two must change together. The two nullable columns
// stay nullopt when null, and ordering by id gives tests a stable sequence.
std::vector<StoredJob> stored_jobs() {
  return with_unit_of_work([](UnitOfWork& uow) {
    std::vector<StoredJob> jobs;
    SQLite::Statement query(uow.db(),
                            "SELECT id, source, source_job_id, source_listing_id, title, company, company_id, url, "
                            "workplace_type, description FROM jobs ORDER BY id");
    while (query.executeStep()) {
      StoredJob job;
      job.id = query.getColumn(0).getInt64();
      job.source = query.getColumn(1).getString();
      job.source_job_id = query.getColumn(2).getString();
      if (!query.getColumn(3).isNull()) job.source_listing_id = query.getColumn(3).getString();
      job.title = query.getColumn(4).getString();
      job.company = query.getColumn(5).getString();
      job.company_id = query.getColumn(6).getString();
      job.url = query.getColumn(7).getString();
      job.workplace_type = query.getColumn(8).getString();
      if (!query.getColumn(9).isNull()) job.description = query.getColumn(9).getString();
      jobs.push_back(std::move(job));
    }
    return jobs;
  });
}

// No row gives nullopt, which is how tests see that a listing was not recorded.
std::optional<std::string> processed_status(const std::string& source, const std::string& listing_id) {
  return with_unit_of_work([&](UnitOfWork& uow) -> std::optional<std::string> {
    SQLite::Statement query(uow.db(),
                            "SELECT status FROM processed_listings WHERE source = ? AND source_listing_id = ?");
    query.bind(1, source);
    query.bind(2, listing_id);
    if (query.executeStep()) return query.getColumn(0).getString();
    return std::nullopt;
  });
}

std::size_t processed_count() {
  return with_unit_of_work([](UnitOfWork& uow) {
    return static_cast<std::size_t>(uow.db().execAndGet("SELECT COUNT(*) FROM processed_listings").getInt64());
  });
}

// The two optionals differ: an outer nullopt means the job has no evaluation row, an inner one
// that the row exists but its reason is null.
std::optional<std::pair<std::string, std::optional<std::string>>> evaluation_of(std::int64_t job_id) {
  return with_unit_of_work([&](UnitOfWork& uow) -> std::optional<std::pair<std::string, std::optional<std::string>>> {
    SQLite::Statement query(uow.db(), "SELECT state, hard_filter_reason FROM evaluations WHERE job_id = ?");
    query.bind(1, job_id);
    if (!query.executeStep()) return std::nullopt;
    std::optional<std::string> reason;
    if (!query.getColumn(1).isNull()) reason = query.getColumn(1).getString();
    return std::make_pair(query.getColumn(0).getString(), reason);
  });
}

std::size_t evaluation_count() {
  return with_unit_of_work([](UnitOfWork& uow) {
    return static_cast<std::size_t>(uow.db().execAndGet("SELECT COUNT(*) FROM evaluations").getInt64());
  });
}

}  // namespace bw::test
