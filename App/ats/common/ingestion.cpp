/*
 * Builds the shuffled board list that a scan walks, and turns one listing at a time into a stored
 * job, a quarantined job or a bare processed mark. ingest_listing checks the processed ids, the
 * stop file and the raw title before it pays for the detail request; after that the job is
 * normalised, filtered, sanitised, saved and recorded, in that order. The processed ids and the
 * filter summary are shared by the whole process and guarded by one mutex, which ingest_listing
 * lets go only during the detail request. The first call also registers an exit handler that logs
 * the summary.
 */
#include "ats/common/ingestion.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ats/common/pipeline_ports.h"
#include "companies/catalog.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "normalize/external_url.h"

namespace bw {

namespace {

// Touched only while pipeline_mutex is held. A source gets its entry in processed on first use,
// and the entry grows with each recorded listing.
struct IngestionState {
  std::unordered_map<std::string, std::unordered_set<std::string>> processed;  // source -> listing ids
  FilterSummary summary;
};

// Boards fetched side by side share the pipeline: everything but the detail
// request runs under this lock (the cache, the summary, filters and storage).
std::mutex& pipeline_mutex() {
  static auto* mutex = new std::mutex();  // the exit handler may run late
  return *mutex;
}

// Never destroyed: the exit handler reads it after static destructors began.
IngestionState& state() {
  static auto* instance = new IngestionState();
  return *instance;
}

// An exception leaving an atexit handler would call std::terminate, hence the catch-all.
void write_filter_summary_at_exit() {
  try {
    write_filter_summary();
  } catch (...) {
    // Nothing may escape an exit handler.
  }
}

// Has its own once_flag, so ingest_listing can call it for each listing before taking the pipeline
// lock.
void register_exit_summary() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(write_filter_summary_at_exit); });
}

// The caller must hold pipeline_mutex. Ids are read from storage on first use and from memory
// afterwards. They are gathered in a local set first, so a load that throws leaves no empty entry
// behind that would make every listing look new.
std::unordered_set<std::string>& processed_ids(const std::string& source) {
  auto& cache = state().processed;
  auto found = cache.find(source);
  if (found != cache.end()) return found->second;
  std::unordered_set<std::string> ids;
  for (const auto& id : ports::load_processed_listing_ids(source)) ids.insert(id);
  return cache.emplace(source, std::move(ids)).first->second;
}

// Storage comes first: if it throws, the id stays out of the cache and the listing can be tried
// again.
void record_listing(const std::string& source, const std::string& listing_id, const char* status) {
  ports::record_processed_listing(source, listing_id, status);
  processed_ids(source).insert(listing_id);
}

// substr clamps its length, so a text shorter than the prefix compares unequal instead of failing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Only the first reason picks the category: a job rejected for three reasons adds one to filtered
// and one to a single category. A rejection without reasons counts as filtered but in no category.
void count_evaluated(bool passed, const std::vector<std::string>& reasons) {
  auto& summary = state().summary;
  ++summary.evaluated;
  if (passed) {
    ++summary.passed;
    return;
  }
  ++summary.filtered;
  if (!reasons.empty()) ++summary.categories[std::string(rejection_category(reasons.front()))];
}

// The stored job keeps the listing it was last seen through, unless it was
// found by its address alone (another posting of possibly another source).
Job with_listing_id(Job stored, const Job& incoming, const std::string& source, const std::string& listing_id,
                    bool created) {
  // A created job was saved from incoming, which already carries the listing id, so only a job
  // that existed before needs the update.
  if (!created && stored.source == source && stored.source_job_id == incoming.source_job_id) {
    return ports::set_source_listing_id(stored, listing_id);
  }
  return stored;
}

}  // namespace

std::pair<BoardMap, int> load_ats_boards(std::string_view ats_key, std::string_view provider_name,
                                         const BoardUrlParser& parse_url, const BoardKeyFunction& board_key,
                                         const BoardBuilder& build_board) {
  auto companies = load_companies();
  BoardMap boards;
  // Board key to position in boards; the positions hold only until the shuffle.
  std::unordered_map<std::string, std::size_t> index;
  int excluded = 0;
  for (const auto& company : *companies) {
    std::string name = trim(company_text(company, "name"));
    auto excluded_member = company.find("excluded");
    // Only a JSON true excludes a company; a missing member or the string "true" does not. The
    // test stands before the board type check, so the count is not limited to this provider.
    if (excluded_member != company.end() && excluded_member->is_boolean() && excluded_member->get<bool>()) {
      ++excluded;
      continue;
    }
    // Only the catalog's value is lower-cased, so ats_key must be passed in lower case to match.
    if (to_lower_ascii(trim(company_text(company, "board_type"))) != ats_key) continue;
    std::string url = trim(company_text(company, "board_url"));
    if (url.empty()) continue;
    std::optional<json> parameters = parse_url(url);
    if (!parameters) continue;
    std::string key = board_key(*parameters);
    auto claimed = index.find(key);
    if (claimed != index.end()) {
      get_logger(LogChannel::SEARCH, ats_key)
          .warning("Duplicate " + std::string(provider_name) + " board " + key + " claimed by " +
                   (name.empty() ? key : name) + "; already assigned to " + boards[claimed->second].second.name +
                   ". Keeping the first assignment.");
      continue;
    }
    // The size before the append is the new entry's position: 0 for the first board, 1 for the
    // second.
    index.emplace(key, boards.size());
    boards.emplace_back(key, build_board(company_text(company, "id"), name, url, *parameters));
  }
  // Seeded once per process. The generator has no lock, so this function is to be called from one
  // thread at a time.
  static std::mt19937_64 generator{std::random_device{}()};
  std::shuffle(boards.begin(), boards.end(), generator);
  return {std::move(boards), excluded};
}

// An unset or empty variable means no stop. With the error_code overload, a path that cannot be
// examined counts as absent instead of throwing.
bool stop_requested() {
  const char* stop_file = std::getenv("APP_SCAN_STOP_FILE");
  if (!stop_file || !*stop_file) return false;
  std::error_code error;
  return std::filesystem::exists(stop_file, error);
}

// Goes by the wording of the filter reasons, so a reworded reason ends up in "other". The order
// matters: "Job is explicitly identified as " must be tested before the shorter "Job is ", which
// would otherwise claim it for workplace.
std::string_view rejection_category(std::string_view reason) {
  if (reason == "Role is not one of the candidate's target roles") return "title";
  if (starts_with(reason, "Job is explicitly identified as ")) return "job_type";
  if (starts_with(reason, "Maximum base salary")) return "salary";
  if (starts_with(reason, "Travel requirement")) return "travel";
  if (reason == "Invalid workplace preference" || starts_with(reason, "Job is ") ||
      starts_with(reason, "Hybrid job is") || starts_with(reason, "Onsite job is")) {
    return "workplace";
  }
  if (starts_with(reason, "Location is not compatible with the candidate's country")) return "country";
  return "other";
}

namespace {
// A board's text as one log line: controls become spaces, and it is kept short.
std::string one_line(std::string_view text) {
  // The cut at 200 bytes can split a multi-byte character, so the UTF-8 clean-up has to follow it.
  std::string line = sanitize_utf8(text.substr(0, 200));
  // Without the cast, bytes from 0x80 up are negative where char is signed and would be blanked as
  // controls.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = ' ';
  return line;
}
}  // namespace

IngestionResult ingest_listing(std::string_view source_view, std::string_view company_id,
                               std::string_view source_listing_id, const DetailFetcher& fetch_detail,
                               const JobNormalizer& normalize, const std::optional<std::string>& raw_title) {
  const std::string source(source_view);
  const std::string listing_id(source_listing_id);
  register_exit_summary();
  std::unique_lock lock(pipeline_mutex());
  state().summary.source = source;

  // Stands before the stop check, so a stop request is noticed only at the next listing not yet
  // processed.
  if (processed_ids(source).contains(listing_id)) return {std::nullopt, true, false, true};

  if (stop_requested()) {
    ports::flush_processed_listings();
    throw WorkerExit(0);
  }

  // Spares the detail request for a title that is ruled out anyway. There is no reason text here,
  // so the summary is counted by hand; without a raw title the listing goes straight on.
  if (raw_title && !ports::is_target_role_title(*raw_title)) {
    auto& summary = state().summary;
    ++summary.evaluated;
    ++summary.filtered;
    ++summary.categories["title"];
    record_listing(source, listing_id, PROCESSED_STATUS_FILTERED);
    return {};
  }

  const std::string trimmed_company_id = trim(company_id);
  if (trimmed_company_id.empty()) throw UserError("Job ingestion requires a valid company ID.");

  // Other boards can use the pipeline while this request waits. No reference into state() may be
  // kept across the gap, since another thread may change it meanwhile.
  lock.unlock();
  json detail = fetch_detail();
  lock.lock();
  Job job = normalize(detail);
  // These fields overwrite whatever normalize set. A refused address becomes empty here and fails
  // further down, after the filters have counted the job.
  job.company_id = trimmed_company_id;
  job.url = safe_external_url(job.url).value_or("");
  job.source_listing_id = listing_id;

  // The filters judge the description before it is sanitised, so a cut made below cannot change
  // the outcome.
  ports::FilterOutcome outcome = ports::passes_hard_filters(job);
  count_evaluated(outcome.passed, outcome.reasons);
  if (job.description) {
    DescriptionCut cut;
    job.description = ports::sanitize_job_description(*job.description, cut);
    if (cut.cut()) {
      get_logger(LogChannel::SEARCH, source)
          .warning("Posting " + one_line(listing_id) + " (" + one_line(job.company) + ", \"" + one_line(job.title) +
                   "\"): " + describe_description_cut(cut) + " before sanitising; the rest is not stored.");
    }
  }
  // The address is the job's unique key: a posting without a web address is
  // refused at the store rather than saved under an empty one.
  if (job.url.empty()) throw UserError("Job listing has no valid web address.");

  // The job is saved first so that its reasons can be attached to the saved one. Recording the
  // listing comes last: a failure in an earlier step leaves it unprocessed.
  if (!outcome.passed) {
    auto [stored, created] = ports::save_job(job);
    if (!stored) throw std::runtime_error("Quarantined job persistence returned no saved job.");
    Job saved = with_listing_id(*stored, job, source, listing_id, created);
    ports::save_quarantine_evaluation(saved, outcome.reasons);
    record_listing(source, listing_id, PROCESSED_STATUS_QUARANTINED);
    return {std::move(saved), !created, false, false};
  }

  auto [stored, created] = ports::save_job(job);
  if (!stored) throw std::runtime_error("Job persistence returned no saved job.");
  Job saved = with_listing_id(*stored, job, source, listing_id, created);
  record_listing(source, listing_id, PROCESSED_STATUS_PASSED);
  return {std::move(saved), !created, true, false};
}

FilterSummary filter_summary() {
  std::lock_guard lock(pipeline_mutex());
  return state().summary;
}

std::vector<std::string> filter_summary_lines(const FilterSummary& summary) {
  std::vector<std::string> lines;
  if (summary.evaluated == 0 || summary.source.empty()) return lines;
  // Category lines have an indent of 2 and a label of 23, which puts their numbers in the same
  // column as the 25-wide labels. Longer labels are not cut.
  auto padded = [](std::string label, std::size_t width) {
    if (label.size() < width) label.append(width - label.size(), ' ');
    return label;
  };
  const std::string rule(80, '=');
  lines.push_back(rule);
  lines.push_back("HARD FILTER SUMMARY");
  lines.push_back(rule);
  lines.push_back(padded("evaluated:", 25) + with_thousands(summary.evaluated));
  lines.push_back(padded("passed_filters:", 25) + with_thousands(summary.passed));
  lines.push_back(padded("filtered:", 25) + with_thousands(summary.filtered));
  lines.push_back("Primary rejection reason:");
  // Prints in the fixed order of this list; a category missing from it would be counted but not
  // shown.
  for (std::string_view category : REJECTION_CATEGORY_ORDER) {
    auto found = summary.categories.find(category);
    if (found == summary.categories.end() || found->second == 0) continue;
    lines.push_back("  " + padded(std::string(category), 23) + with_thousands(found->second));
  }
  return lines;
}

void write_filter_summary() {
  FilterSummary summary;
  {
    // The lock covers the exchange alone, so formatting and logging do not hold up the pipeline.
    // The fresh summary has no source, which makes a second call return without output.
    std::lock_guard lock(pipeline_mutex());
    summary = std::exchange(state().summary, FilterSummary{});
  }
  auto lines = filter_summary_lines(summary);
  if (lines.empty()) return;
  Logger& logger = get_logger(LogChannel::SEARCH, summary.source);
  for (const auto& line : lines) logger.info(line);
}

// The next listing loads its source's ids from storage again; the exit handler stays registered.
void reset_ingestion_state() {
  std::lock_guard lock(pipeline_mutex());
  state().processed.clear();
  state().summary = FilterSummary{};
}

}  // namespace bw
