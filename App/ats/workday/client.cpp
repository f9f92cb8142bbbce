/*
 * Lists Workday boards by paged POST requests and fetches each posting's detail by GET. The first
 * page also finds out which tenant form the site accepts; the form is remembered per board, and
 * later detail requests use it. Start times are recorded per host by list and detail requests
 * alike, but the wait for the interval is applied to details. This shared state is guarded by
 * state_mutex, with a further lock per host for pacing. Listing a board before fetching its
 * details lets them use the form that answered.
 */
#include "ats/workday/client.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::workday {

namespace {

ProviderClient& client() {
  static ProviderClient instance({"workday", std::chrono::seconds(5), std::chrono::seconds(30), "application/json"});
  return instance;
}

const std::vector<std::string_view>& suffixes() {
  static const std::vector<std::string_view> list = redirect_host_suffixes("workday");
  return list;
}

// Guards the remembered forms, the start times and the table of pacing locks. The accessors below
// do not lock, so their callers must hold it.
std::mutex state_mutex;
// Board key -> the API tenant form that answered its first page.
std::map<std::string, std::string>& tenant_forms() {
  static std::map<std::string, std::string> forms;
  return forms;
}
// Host -> when this process's latest request to it started.
std::map<std::string, std::chrono::steady_clock::time_point>& last_starts() {
  static std::map<std::string, std::chrono::steady_clock::time_point> starts;
  return starts;
}

// Takes state_mutex itself; calling it with that mutex held would lock it twice.
void note_start(const std::string& host) {
  std::lock_guard lock(state_mutex);
  last_starts()[host] = steady_now();
}

// One lock per host, held through a detail's wait, so that boards fetched
// side by side still keep the interval between the host's requests.
std::mutex& pacing_lock(const std::string& host) {
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  // Held for the lookup alone, so a wait on one host does not hold up the others. Entries are not
  // erased, which keeps the returned reference valid.
  std::lock_guard lock(state_mutex);
  auto& entry = locks[host];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

// Waits until the interval since the host's latest request has passed.
void pace_detail(const std::string& host) {
  // The host's lock comes first and state_mutex is taken briefly inside it. Keep this order, or
  // two threads could block each other.
  std::lock_guard paced(pacing_lock(host));
  // The time is copied out so that state_mutex is free during the pause. A host without an earlier
  // request has no time here and is not made to wait.
  std::optional<std::chrono::steady_clock::time_point> last;
  {
    std::lock_guard lock(state_mutex);
    auto found = last_starts().find(host);
    if (found != last_starts().end()) last = found->second;
  }
  if (last) {
    const double since = std::chrono::duration<double>(steady_now() - *last).count();
    if (since < WORKDAY_DETAIL_INTERVAL) pause_seconds(WORKDAY_DETAIL_INTERVAL - since);
  }
  // Recorded before the host's lock is released, so the next waiting thread measures from this
  // request and not from the one before.
  note_start(host);
}

std::string page_body(int offset) {
  ordered_json body = ordered_json::object();
  body["appliedFacets"] = ordered_json::object();
  body["limit"] = PAGE_SIZE;
  body["offset"] = offset;
  body["searchText"] = "";
  return body.dump();
}

struct Page {
  json postings = json::array();
  // Empty when the answer has no integer total or one below 1, so a reported 0 means unknown and
  // not an empty board.
  std::optional<long long> total;
};

Page read_page(const http::Response& response) {
  http::require_success(response);
  json body = parse_json_body(response, "Workday returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("Workday returned an unexpected response.");
  Page page;
  auto postings = body.find("jobPostings");
  // A missing or null list is read as an empty page; any other type that is not an array is an
  // error.
  if (postings != body.end() && !postings->is_null()) {
    if (!postings->is_array()) throw http::DataError("Workday returned no job postings list.");
    page.postings = std::move(*postings);
  }
  auto total = body.find("total");
  if (total != body.end() && (total->is_number_integer() || total->is_number_unsigned())) {
    const long long value = total->get<long long>();
    if (value >= 1) page.total = value;
  }
  return page;
}

// The first page, trying the tenant forms in turn while the site answers 422.
std::pair<http::Response, std::string> first_page(const WorkdayBoard& board) {
  const auto forms = workday_api_tenants(board);
  const std::string host = workday_host(board);
  // The loop has no end condition because the last form cannot reach continue. With two forms, a
  // 422 to the first leads to the second, and a 422 to the second goes back to the caller, whose
  // read_page throws. The list must hold at least one form.
  for (std::size_t i = 0;; ++i) {
    const std::string url = workday_api_base(board, forms[i]) + "/jobs";
    http::Response response =
        client().rate_limited_judged("POST", url, page_body(0), suffixes(), [&] { note_start(host); });
    if (response.status == 422 && i + 1 < forms.size()) continue;
    // Failed answers are not remembered, so they cannot fix a wrong form for later details.
    if (response.status < 400) {
      std::lock_guard lock(state_mutex);
      tenant_forms()[workday_board_key(board)] = forms[i];
    }
    return {std::move(response), forms[i]};
  }
}

std::string api_tenant_of(const WorkdayBoard& board) {
  std::lock_guard lock(state_mutex);
  auto found = tenant_forms().find(workday_board_key(board));
  // A detail may be asked for before any listing in this process; the first form is then used.
  return found != tenant_forms().end() ? found->second : workday_api_tenants(board).front();
}

}  // namespace

json get_jobs(const WorkdayBoard& board) {
  json kept = json::array();
  std::set<std::string> seen;
  auto [response, tenant] = first_page(board);
  const std::string host = workday_host(board);
  const std::string url = workday_api_base(board, tenant) + "/jobs";
  std::optional<long long> total;
  for (int page_index = 0, offset = 0; page_index < MAX_PAGES; ++page_index, offset += PAGE_SIZE) {
    // Page 0 was already fetched by first_page while it looked for the tenant form.
    if (page_index > 0) {
      response = client().rate_limited_judged("POST", url, page_body(offset), suffixes(), [&] { note_start(host); });
    }
    Page page = read_page(response);
    if (page_index == 0) total = page.total;
    // Counts the page as received, elements that are not objects included, so skipped ones do not
    // make a full page look short.
    const std::size_t listed = page.postings.size();
    std::size_t added = 0;
    for (json& element : page.postings) {
      if (!element.is_object()) continue;
      const auto member = element.find("externalPath");
      const std::string path =
          member != element.end() && member->is_string() ? workday_external_path(member->get<std::string>()) : "";
      // A posting without a usable path cannot be recognised as a repeat and is kept.
      if (!path.empty() && !seen.insert(path).second) continue;
      kept.push_back(std::move(element));
      ++added;
    }
    if (listed == 0 || added == 0 || listed < static_cast<std::size_t>(PAGE_SIZE)) break;
    // Saves a request when the last page is full. Were PAGE_SIZE 20 and the total 40, the page at
    // offset 20 would end the walk, since 20 + 20 reaches 40. MAX_POSTINGS caps a larger total.
    if (total && offset + PAGE_SIZE >= std::min<long long>(*total, MAX_POSTINGS)) break;
  }
  return kept;
}

json get_job(const WorkdayBoard& board, const std::string& external_path) {
  const std::string host = workday_host(board);
  const std::string url = workday_api_base(board, api_tenant_of(board)) + external_path;
  // Passes pace_detail where list requests pass note_start, so details keep the host's interval.
  const http::Response response = client().rate_limited_judged("GET", url, "", suffixes(), [&] { pace_detail(host); });
  http::require_success(response);
  json body = parse_json_body(response, "Workday job detail did not contain a posting.");
  if (!body.is_object()) throw http::DataError("Workday job detail did not contain a posting.");
  auto info = body.find("jobPostingInfo");
  if (info == body.end() || !info->is_object()) throw http::DataError("Workday job detail did not contain a posting.");
  auto filled = [&](const char* name) {
    auto it = info->find(name);
    return it != info->end() && it->is_string() && !is_blank(it->get<std::string>());
  };
  // One filled text is enough; a posting with both blank or missing is reported as gone.
  if (!filled("title") && !filled("jobDescription")) throw http::DataError("Workday posting is no longer available.");
  return body;
}

std::optional<std::size_t> validate_board_url(const std::string& url) {
  const auto board = parse_workday_url(url);
  if (!board) return std::nullopt;
  return count_or_nothing([&]() -> std::optional<std::size_t> {
    auto [response, tenant] = first_page(*board);
    const Page page = read_page(response);
    if (page.total) return static_cast<std::size_t>(*page.total);
    return page.postings.size();
  });
}

std::optional<std::string> probe_board(const std::string& url) {
  const auto board = parse_workday_url(url);
  if (!board) return std::nullopt;
  // Tests whether there is a count, not its size, so a board with 0 postings is still found.
  if (!validate_board_url(url)) return std::nullopt;
  return workday_board_url(*board);
}

// Clears the forms and start times; the pacing locks stay, as they carry no timing of their own.
void reset_for_tests() {
  std::lock_guard lock(state_mutex);
  tenant_forms().clear();
  last_starts().clear();
}

}  // namespace bw::ats::workday
