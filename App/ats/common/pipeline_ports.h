// The calls the ingestion pipeline makes into storage, the filters and the
// normaliser, gathered in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "normalize/markup_bounds.h"
#include "storage/records.h"

namespace bw::ports {

std::vector<std::string> load_processed_listing_ids(const std::string& source);
void record_processed_listing(const std::string& source, const std::string& listing_id, const std::string& status);
void flush_processed_listings();

// (stored job or nothing, created)
std::pair<std::optional<Job>, bool> save_job(const Job& job);
Job set_source_listing_id(const Job& stored, const std::string& listing_id);
// Puts the job on hold with its reasons in a transaction of its own.
void save_quarantine_evaluation(const Job& job, const std::vector<std::string>& reasons);

bool is_target_role_title(const std::string& raw_title);
struct FilterOutcome {
  bool passed = false;
  std::vector<std::string> reasons;
};
FilterOutcome passes_hard_filters(const Job& job);
bool is_excluded_company(const std::string& company_id);

std::string sanitize_job_description(const std::string& description, DescriptionCut& cut);

}  // namespace bw::ports

namespace bw::ports {
// The probe of the client named by a registry client_module; throws when the
// client cannot be reached or the probe fails.
std::optional<std::string> probe_board(std::string_view client_module, const std::string& url);
}  // namespace bw::ports
