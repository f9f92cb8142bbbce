// One in-process scan set-up: a fresh user-data root with a database, the
// scan profile and a catalog; the fake board server with this process's
// outbound requests pointed at it; markers captured; short timeouts.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_boards/fake_boards.h"
#include "scan_support/boards.h"

namespace bw::test {

// What a log file gained since the object was made.
class LogTail {
 public:
  explicit LogTail(std::filesystem::path file);
  std::string text() const;
  std::vector<std::string> messages() const;  // the message part of each record line
  bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

 private:
  std::filesystem::path file_;
  std::uintmax_t offset_ = 0;
};

class ScanEnvironment {
 public:
  ScanEnvironment();
  ~ScanEnvironment();

  FakeBoards& server() { return server_; }
  const std::filesystem::path& data_root() const { return data_root_; }

  void catalog(const std::vector<nlohmann::ordered_json>& companies) const;
  nlohmann::json read_catalog() const;
  // The log of a provider's search channel, from now on.
  LogTail search_log(const std::string& provider) const;
  // The progress and provider-stopped markers written so far.
  std::vector<std::string> markers() const;
  // The counts markers written so far.
  std::vector<std::string> counts_markers() const;

  // Fresh per-process ingestion state, as in a new worker.
  void new_process() const;

 private:
  std::vector<std::string> all_marker_lines() const;

  FakeBoards server_;
  std::filesystem::path data_root_;
  std::FILE* marker_file_ = nullptr;
};

// Rows of the job database.
struct StoredJob {
  std::int64_t id = 0;
  std::string source, source_job_id, title, company, company_id, url, workplace_type;
  std::optional<std::string> source_listing_id, description;
};
std::vector<StoredJob> stored_jobs();
std::optional<std::string> processed_status(const std::string& source, const std::string& listing_id);
std::size_t processed_count();
// (state, hard_filter_reason) of the job's evaluation.
std::optional<std::pair<std::string, std::optional<std::string>>> evaluation_of(std::int64_t job_id);
std::size_t evaluation_count();

}  // namespace bw::test
