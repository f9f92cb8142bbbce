/*
 * Forwards the pipeline's calls to storage, the filters, the sanitiser and the job-board clients,
 * and converts their results to the types the pipeline uses. The wrappers keep no state and let
 * exceptions through. They share their names with functions of the enclosing namespace, so the
 * bw:: prefix is needed: without it, lookup would find the wrapper first.
 */
#include "ats/common/pipeline_ports.h"

#include <stdexcept>

#include "ats/common/client_table.h"
#include "filters/filters.h"
#include "normalize/sanitizer.h"
#include "storage/database.h"
#include "storage/persistence.h"

namespace bw::ports {

std::vector<std::string> load_processed_listing_ids(const std::string& source) {
  std::set<std::string> ids = bw::load_processed_listing_ids(source);
  // Coming from a std::set, the ids are sorted and free of duplicates.
  return {ids.begin(), ids.end()};
}

void record_processed_listing(const std::string& source, const std::string& listing_id, const std::string& status) {
  bw::record_processed_listing(source, listing_id, status);
}

void flush_processed_listings() { bw::flush_processed_listings(); }

// The job may be empty, so callers must check it before use.
std::pair<std::optional<Job>, bool> save_job(const Job& job) {
  SavedJob saved = bw::save_job(job);
  return {std::move(saved.job), saved.created};
}

Job set_source_listing_id(const Job& stored, const std::string& listing_id) {
  return bw::set_source_listing_id(stored, listing_id);
}

void save_quarantine_evaluation(const Job& job, const std::vector<std::string>& reasons) {
  // ingest_listing passes the job that save_job returned, so saving comes before this.
  with_unit_of_work(UnitOfWork::Mode::WRITE,
                    [&](UnitOfWork& uow) { bw::save_quarantine_evaluation(uow, job, reasons); });
}

bool is_target_role_title(const std::string& raw_title) { return bw::is_target_role_title(raw_title); }

FilterOutcome passes_hard_filters(const Job& job) {
  FilterResult result = bw::passes_hard_filters(job);
  return {result.passed, std::move(result.reasons)};
}

bool is_excluded_company(const std::string& company_id) { return bw::is_excluded_company(company_id); }

std::string sanitize_job_description(const std::string& description, DescriptionCut& cut) {
  return bw::sanitize_job_description(description, cut);
}

std::optional<std::string> probe_board(std::string_view client_module, const std::string& url) {
  const ats::ClientOperations* client = ats::find_client_operations(client_module);
  // An unknown module and a client without a probe give the same error.
  if (!client || !client->probe_board)
    throw std::runtime_error("No job-board client named " + std::string(client_module));
  return client->probe_board(url);
}

}  // namespace bw::ports
