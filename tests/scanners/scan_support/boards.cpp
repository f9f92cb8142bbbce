/*
 * Plays the job boards of eleven providers for the scanner tests and writes the catalog and
 * profile that point workers at them. serve_board turns each Posting into a list element and a
 * detail body, registers both on the FakeBoards server under the provider's paths, and returns the
 * board address for company_record. The provider is a plain name tested in a chain of ifs, so a
 * new one needs a branch in nearly every function. Addresses, paths and ids are built in separate
 * functions but must agree, because a worker goes from the catalog to the list and from there to
 * the details.
 */
#include "scan_support/boards.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "normalize/html_entities.h"
#include "support/sandbox.h"

namespace bw::test {

namespace {

using nlohmann::json;

// Empty text is not a number here, which keeps id_value from calling stoll on it. A sign or a
// space also makes the answer false.
bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Sends an id as the JSON type its form suggests: "4001" becomes the number 4001, and an id with
// letters stays a string. A run of digits too long for long long would make stoll throw.
json id_value(const std::string& id) { return all_digits(id) ? json(std::stoll(id)) : json(id); }

// These two texts decide whether a posting fits scan_profile, which allows the United States and
// remote work.
std::string location(const Posting& p) { return p.remote ? "Remote - United States" : "Berlin, Germany"; }

std::string posting_url(std::string_view provider, const std::string& board, const Posting& p) {
  // A url set on the posting wins over the built one, so a test can give a posting an address of
  // its own.
  if (p.url) return *p.url;
  const std::string id = p.id;
  if (provider == "greenhouse") return "https://job-boards.greenhouse.io/" + board + "/jobs/" + id;
  if (provider == "ashby") return "https://jobs.ashbyhq.com/" + board + "/" + id;
  if (provider == "teamtailor") return "https://" + board + ".teamtailor.com/jobs/" + id + "-role";
  if (provider == "lever") return "https://jobs.lever.co/" + board + "/" + id;
  if (provider == "workable") return "https://apply.workable.com/" + board + "/j/" + id + "/";
  if (provider == "polymer") return "https://jobs.polymer.co/" + board + "/" + id;
  if (provider == "bamboohr") return "https://" + board + ".bamboohr.com/careers/" + id;
  if (provider == "rippling") return "https://ats.rippling.com/" + board + "/jobs/" + id;
  // No slash is added because a Workday id is itself a path starting with "/job/": the result is
  // the board address followed by "/job/Remote/Software-Engineer_R-1".
  if (provider == "workday") return board_url(provider, board) + id;
  if (provider == "smartrecruiters") return "https://jobs.smartrecruiters.com/" + board + "/" + id;
  if (provider == "personio") return board_url(provider, board) + "/job/" + id;
  throw std::invalid_argument("unknown provider");
}

// Real boards name the charset.
FakeReply json_reply(const json& body) {
  FakeReply reply = FakeReply::json(body);
  reply.content_type = "application/json; charset=utf-8";
  return reply;
}

}  // namespace

// The address that goes into the catalog, from which a worker must find the board again. The form
// counts: Workable ends in a slash, and Teamtailor, BambooHR and Rippling end in a page name.
std::string board_url(std::string_view provider, const std::string& board) {
  if (provider == "greenhouse") return "https://job-boards.greenhouse.io/" + board;
  if (provider == "ashby") return "https://jobs.ashbyhq.com/" + board;
  if (provider == "teamtailor") return "https://" + board + ".teamtailor.com/jobs";
  if (provider == "lever") return "https://jobs.lever.co/" + board;
  if (provider == "workable") return "https://apply.workable.com/" + board + "/";
  if (provider == "polymer") return "https://jobs.polymer.co/" + board;
  if (provider == "bamboohr") return "https://" + board + ".bamboohr.com/careers";
  if (provider == "rippling") return "https://ats.rippling.com/" + board + "/jobs";
  // The "wd3" and "Careers" used here are repeated in list_path and detail_path. Changed in one
  // place alone, the worker would ask for a path that nobody serves.
  if (provider == "workday") return "https://" + board + ".wd3.myworkdayjobs.com/Careers";
  if (provider == "smartrecruiters") return "https://jobs.smartrecruiters.com/" + board;
  if (provider == "personio") return "https://" + board + ".jobs.personio.de";
  throw std::invalid_argument("unknown provider");
}

// Builds the full posting in the provider's own shape. The remote flag is spread over whatever
// fields that provider has for place and workplace, and all of them must tell the same story, or a
// test would no longer know why a posting was held.
json detail_body(std::string_view provider, const std::string& board, const Posting& p) {
  const std::string url = posting_url(provider, board, p);
  if (provider == "greenhouse") {
    // Here the description travels as escaped HTML, so "<p>" is sent as "&lt;p&gt;" and the worker
    // has to unescape it; the other branches send it as it is. The extra braces around metadata
    // make it an array holding one object.
    return {{"id", id_value(p.id)},
            {"title", p.title},
            {"absolute_url", url},
            {"location", {{"name", location(p)}}},
            {"content", bw::escape_html(p.description)},
            {"metadata", {{{"name", "Employment Type"}, {"value", "Full-time"}, {"value_type", "single_select"}}}}};
  }
  if (provider == "ashby") {
    return {{"id", p.id},
            {"title", p.title},
            {"jobUrl", url},
            {"isListed", true},
            {"location", location(p)},
            {"workplaceType", p.remote ? "Remote" : "OnSite"},
            {"isRemote", p.remote},
            {"employmentType", "FullTime"},
            {"descriptionHtml", p.description},
            {"address", {{"postalAddress", {{"addressCountry", p.remote ? "United States" : "Germany"}}}}}};
  }
  if (provider == "teamtailor") {
    // There is no workplace flag in this shape: that a posting is remote shows just in the
    // locality "Remote" beside the country "US".
    return {
        {"id", p.id},
        {"url", url},
        {"title", p.title},
        {"content_html", p.description},
        {"_jobposting",
         {{"title", p.title},
          {"description", p.description},
          {"employmentType", "FULL_TIME"},
          {"jobLocation",
           {{"address",
             {{"addressLocality", p.remote ? "Remote" : "Berlin"}, {"addressCountry", p.remote ? "US" : "DE"}}}}}}}};
  }
  if (provider == "lever") {
    // json::array() is needed for the empty lists, since empty braces would become null.
    return {{"id", p.id},
            {"text", p.title},
            {"categories", {{"commitment", "Full-time"}, {"location", location(p)}}},
            {"country", p.remote ? "US" : "DE"},
            {"workplaceType", p.remote ? "remote" : "on-site"},
            {"description", p.description},
            {"descriptionPlain", "Build the platform."},
            {"lists", json::array()},
            {"hostedUrl", url}};
  }
  if (provider == "workable") {
    // Country and city are given twice, at the top and inside location. A remote posting has an
    // empty city here, where BambooHR has null.
    return {{"title", p.title},
            {"shortcode", p.id},
            {"url", url},
            {"employment_type", "Full-time"},
            {"telecommuting", p.remote},
            {"workplace_type", p.remote ? "remote" : "on_site"},
            {"description", p.description},
            {"country", p.remote ? "United States" : "Germany"},
            {"city", p.remote ? "" : "Berlin"},
            {"location", {{"country", p.remote ? "United States" : "Germany"}, {"city", p.remote ? "" : "Berlin"}}}};
  }
  if (provider == "polymer") {
    return {{"id", id_value(p.id)},
            {"title", p.title},
            {"description", p.description},
            {"kind", "full_time"},
            {"kind_pretty", "Full-time"},
            {"remoteness_pretty", p.remote ? "Fully remote" : "No remote"},
            {"display_location", location(p)},
            {"country", p.remote ? "US" : "DE"},
            {"job_post_url", url}};
  }
  if (provider == "bamboohr") {
    // The body has no id of its own; the posting is known by the path it is served under. Both
    // arms for the city are wrapped in json because a conditional needs one common type.
    return {
        {"jobOpeningShareUrl", url},
        {"jobOpeningName", p.title},
        {"employmentStatusLabel", "Full-Time"},
        {"isRemote", p.remote},
        {"locationType", p.remote ? "1" : "0"},
        {"atsLocation",
         {{"country", p.remote ? "United States" : "Germany"}, {"city", p.remote ? json(nullptr) : json("Berlin")}}},
        {"description", p.description}};
  }
  if (provider == "rippling") {
    // The description comes in two parts, and just the role part is the posting's own text.
    // workLocations is an array with one string.
    return {{"uuid", p.id},
            {"name", p.title},
            {"url", url},
            {"companyName", board},
            {"description", {{"company", "<p>About us.</p>"}, {"role", p.description}}},
            {"workLocations", {p.remote ? "Remote (US)" : "Berlin, Germany"}},
            {"employmentType", {{"id", "Salaried, full-time"}, {"label", "SALARIED_FT"}}}};
  }
  if (provider == "workday") {
    // The country is held apart from the location text, as a two-letter code under
    // jobRequisitionLocation.
    return {{"jobPostingInfo",
             {{"title", p.title},
              {"jobDescription", p.description},
              {"location", location(p)},
              {"timeType", "Full time"},
              {"remoteType", p.remote ? "Remote" : "On-site"},
              {"externalUrl", url},
              {"jobRequisitionLocation", {{"country", {{"alpha2Code", p.remote ? "US" : "DE"}}}}}}}};
  }
  if (provider == "smartrecruiters") {
    // Starts from the list element so that id, title and location cannot differ between the two
    // replies, then adds the address and the description.
    json detail = list_element(provider, board, p);
    detail["postingUrl"] = url;
    detail["jobAd"] = {{"sections", {{"jobDescription", {{"title", "Job Description"}, {"text", p.description}}}}}};
    return detail;
  }
  if (provider == "personio") return list_element(provider, board, p);
  throw std::invalid_argument("unknown provider");
}

// The shape of a posting inside the board's list. Some providers borrow detail_body here, while
// SmartRecruiters and Personio borrow in the other direction; a provider that did both would
// recurse without end.
json list_element(std::string_view provider, const std::string& board, const Posting& p) {
  if (provider == "ashby" || provider == "teamtailor") return detail_body(provider, board, p);
  if (provider == "lever") return detail_body(provider, board, p);
  if (provider == "greenhouse") {
    return {{"id", id_value(p.id)},
            {"title", p.title},
            {"absolute_url", posting_url(provider, board, p)},
            {"location", {{"name", location(p)}}}};
  }
  if (provider == "workable")
    return {{"title", p.title}, {"shortcode", p.id}, {"url", posting_url(provider, board, p)}};
  // Number and title are all the list tells, so location and workplace have to come from the
  // detail request.
  if (provider == "polymer") return {{"id", id_value(p.id)}, {"title", p.title}};
  if (provider == "bamboohr") return {{"id", p.id}, {"jobOpeningName", p.title}};
  if (provider == "rippling") return {{"uuid", p.id}, {"name", p.title}, {"url", posting_url(provider, board, p)}};
  if (provider == "workday") {
    // externalPath is the posting id itself, the same path that posting_url and detail_path use.
    return {{"title", p.title}, {"externalPath", p.id}, {"locationsText", location(p)}, {"bulletFields", {"R-1"}}};
  }
  if (provider == "smartrecruiters") {
    return {{"id", p.id},
            {"name", p.title},
            {"company", {{"identifier", board}}},
            {"location", {{"fullLocation", location(p)}, {"remote", p.remote}, {"hybrid", false}}},
            {"typeOfEmployment", {{"id", "permanent"}, {"label", "Full-time"}}}};
  }
  if (provider == "personio") {
    // jobDescriptions is an array of name and value blocks, the one member that personio_feed
    // writes as nested elements.
    return {{"id", p.id},
            {"name", p.title},
            {"office", location(p)},
            {"jobDescriptions", {{{"name", "Your tasks"}, {"value", p.description}}}},
            {"employmentType", "permanent"},
            {"schedule", "full-time"}};
  }
  throw std::invalid_argument("unknown provider");
}

// Serves as the key under which serve_list registers the reply and by which detail_requests tells
// list requests from the rest, so both must go through this function.
std::string list_path(std::string_view provider, const std::string& board) {
  if (provider == "greenhouse") return FakeBoards::greenhouse_jobs(board);
  if (provider == "ashby") return FakeBoards::ashby_board(board);
  if (provider == "teamtailor") return FakeBoards::teamtailor_feed(board);
  if (provider == "lever") return FakeBoards::lever_postings(board);
  if (provider == "workable") return FakeBoards::workable_account(board);
  if (provider == "polymer") return FakeBoards::polymer_jobs(board);
  if (provider == "bamboohr") return FakeBoards::bamboohr_list(board);
  if (provider == "rippling") return FakeBoards::rippling_jobs(board);
  if (provider == "workday") return FakeBoards::workday_jobs(board + ".wd3", board, "Careers");
  if (provider == "smartrecruiters") return FakeBoards::smartrecruiters_postings(board);
  if (provider == "personio") return FakeBoards::personio_feed(board);
  throw std::invalid_argument("unknown provider");
}

namespace {

json list_body(std::string_view provider, const std::vector<json>& elements) {
  // Starting from an explicit array makes a board without postings answer [] and not null.
  json items = json::array();
  for (const auto& e : elements) items.push_back(e);
  if (provider == "greenhouse") return {{"jobs", items}, {"meta", {{"total", items.size()}}}};
  if (provider == "ashby") return {{"apiVersion", "1"}, {"jobs", items}};
  if (provider == "teamtailor") return {{"version", "https://jsonfeed.org/version/1.1"}, {"items", items}};
  if (provider == "workable") return {{"name", "Acme"}, {"description", nullptr}, {"jobs", items}};
  // The reply says it is the last page. Where the shapes here carry a total, it equals the items
  // sent, so a worker that pages has nothing more to ask for.
  if (provider == "polymer") return {{"items", items}, {"meta", {{"next_page", nullptr}, {"is_last", true}}}};
  if (provider == "bamboohr") return {{"meta", {{"totalCount", items.size()}}}, {"result", items}};
  if (provider == "workday") return {{"total", items.size()}, {"jobPostings", items}};
  if (provider == "smartrecruiters") {
    return {{"offset", 0}, {"limit", 100}, {"totalFound", items.size()}, {"content", items}};
  }
  return items;  // lever, rippling: a bare array
}

// An empty path means that the provider has no detail address of its own: Ashby, Teamtailor and
// Personio have everything in the list, and Workable asks for the list again with a parameter.
std::string detail_path(std::string_view provider, const std::string& board, const std::string& id) {
  if (provider == "greenhouse") return FakeBoards::greenhouse_job(board, id);
  if (provider == "lever") return FakeBoards::lever_posting(board, id);
  if (provider == "polymer") return FakeBoards::polymer_job(board, id);
  if (provider == "bamboohr") return FakeBoards::bamboohr_detail(board, id);
  if (provider == "rippling") return FakeBoards::rippling_job(board, id);
  if (provider == "workday") return FakeBoards::workday_job(board + ".wd3", board, "Careers", id);
  if (provider == "smartrecruiters") return FakeBoards::smartrecruiters_posting(board, id);
  return {};
}

// Lets HTML in a description pass through the XML parser as text. The text must not contain "]]>",
// which ends the section.
std::string cdata(const std::string& text) { return "<![CDATA[" + text + "]]>"; }

// A feed position per element: members as elements, description blocks as
// jobDescription children.
std::string personio_feed(const std::vector<json>& elements) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workzag-jobs>\n";
  for (const auto& element : elements) {
    xml += "<position>";
    // Plain json keeps its keys sorted, so the elements come out alphabetically, from
    // employmentType to schedule, whatever order list_element gives them.
    for (auto it = element.begin(); it != element.end(); ++it) {
      if (it.key() == "jobDescriptions") {
        xml += "<jobDescriptions>";
        for (const auto& block : it.value()) {
          xml += "<jobDescription><name>" + cdata(block.value("name", "")) + "</name><value>" +
                 cdata(block.value("value", "")) + "</value></jobDescription>";
        }
        xml += "</jobDescriptions>";
      } else {
        // A string is written without quotes; any other value is written as its JSON text, so a
        // number 5 becomes 5.
        xml += "<" + it.key() + ">" +
               cdata(it.value().is_string() ? it.value().get<std::string>() : it.value().dump()) + "</" + it.key() +
               ">";
      }
    }
    xml += "</position>\n";
  }
  return xml + "</workzag-jobs>\n";
}

}  // namespace

void serve_list(FakeBoards& server, std::string_view provider, const std::string& board,
                const std::vector<json>& elements) {
  // Personio is the one provider with an XML feed. It has to leave here, since list_body would
  // send it as a bare JSON array.
  if (provider == "personio") {
    server.reply(list_path(provider, board), FakeReply::text(personio_feed(elements), 200, "text/xml; charset=utf-8"));
    return;
  }
  server.reply(list_path(provider, board), json_reply(list_body(provider, elements)));
}

std::string serve_board(FakeBoards& server, std::string_view provider, const std::string& board,
                        const std::vector<Posting>& postings) {
  std::vector<json> elements;
  std::vector<json> details;
  for (const auto& p : postings) {
    elements.push_back(list_element(provider, board, p));
    // Stored before the test for an empty path: Workable has no detail path, but its detailed list
    // below is built from these bodies.
    details.push_back(detail_body(provider, board, p));
    std::string path = detail_path(provider, board, p.id);
    if (path.empty()) continue;
    json body = details.back();
    // BambooHR wraps the posting in result and jobOpening. The copy in details stays unwrapped.
    if (provider == "bamboohr") body = {{"meta", json::object()}, {"result", {{"jobOpening", body}}}};
    server.reply(path, json_reply(body));
  }
  serve_list(server, provider, board, elements);
  if (provider == "workable") {
    // Workable answers the same path in two ways: short elements without the parameter, and full
    // postings with details=true.
    server.reply(list_path(provider, board) + "?details=true", json_reply(list_body(provider, details)));
  }
  return board_url(provider, board);
}

// Counts the requests that fetched posting details since the log was last cleared, so that a test
// can show that known listings are not fetched again. For providers whose list carries everything
// the answer is 0 by definition.
std::size_t detail_requests(const FakeBoards& server, std::string_view provider, const std::string& board) {
  if (provider == "ashby" || provider == "teamtailor" || provider == "personio") return 0;
  std::size_t count = 0;
  if (provider == "workable") {
    for (const auto& request : server.requests_to(list_path(provider, board))) {
      // Both kinds of Workable request share one path, so the parameter alone tells them apart.
      if (request.param("details") == "true") ++count;
    }
    return count;
  }
  const std::string list = list_path(provider, board);
  // For BambooHR the last four characters of the list path are cut off, which leaves the part that
  // list and details share. The other providers put the posting below the list path.
  std::string prefix =
      provider == "bamboohr" ? FakeBoards::bamboohr_list(board).substr(0, list.size() - 4) : list + "/";
  // Workday details lie beside the list and not below it, so the end of the list path is replaced
  // by "job/".
  if (provider == "workday") prefix = list.substr(0, list.size() - 4) + "job/";
  for (const auto& request : server.requests()) {
    // The list path has to be left out by name, because the shortened BambooHR prefix matches it
    // too.
    if (request.path != list && request.path.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

// Gives an id in the provider's usual form, distinct for distinct n, so tests can name postings by
// small numbers: 1 becomes "4001" for Greenhouse and "SC1X" for Workable.
std::string posting_id(std::string_view provider, int n) {
  if (provider == "greenhouse" || provider == "polymer" || provider == "bamboohr") return std::to_string(4000 + n);
  if (provider == "workable") return "SC" + std::to_string(n) + "X";
  if (provider == "workday") return "/job/Remote/Software-Engineer_R-" + std::to_string(n);
  if (provider == "smartrecruiters") return std::to_string(744000161150000LL + n);
  if (provider == "personio") return std::to_string(1784200 + n);
  // The number is appended without padding: 1 gives a first group of "00000001" and 12 gives
  // "000000012", so the group grows with n.
  return "0000000" + std::to_string(n) + "-aaaa-4bbb-8ccc-dddddddddddd";
}

// The id a worker is expected to store in source_listing_id. For most providers it is the posting
// id; Ashby uses the whole address, while Workday and Personio put the board in front.
std::string listing_id_of(std::string_view provider, const std::string& board, const Posting& posting) {
  if (provider == "ashby") return "https://jobs.ashbyhq.com/" + board + "/" + posting.id;
  // The site name is in lower case here although the address has "Careers". The id brings its own
  // slash, giving "acme/careers/job/Remote/..." for a board called acme.
  if (provider == "workday") return board + "/careers" + posting.id;
  if (provider == "personio") return board + "/" + posting.id;
  return posting.id;
}

std::string company_uuid(int n) {
  char buffer[40];
  // Pads the number to twelve digits, so 7 ends in "000000000007". The result has 36 characters
  // and fits the buffer with its end mark.
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

nlohmann::ordered_json company_record(const std::string& id, const std::string& name, std::string_view provider,
                                      const std::string& url, bool excluded) {
  return {{"id", id},
          {"name", name},
          {"excluded", excluded},
          {"website", "https://example.com"},
          {"industry_category", "Software & Technology"},
          {"type", "Private"},
          {"board_type", std::string(provider)},
          {"board_url", url}};
}

// Replaces the whole file, so a company missing from the list is removed from the catalog. An
// empty list is written as [] because the array is made explicitly.
void write_catalog(const std::filesystem::path& data_root, const std::vector<nlohmann::ordered_json>& companies) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : companies) list.push_back(c);
  write_file(data_root / "data" / "companies.json", list.dump(2) + "\n");
}

// A missing or broken file surfaces as a failure here, so a worker that damaged the catalog cannot
// go unnoticed.
nlohmann::json read_catalog(const std::filesystem::path& data_root) {
  return nlohmann::json::parse(read_file(data_root / "data" / "companies.json"));
}

// Starts from the default profile of the source tree, so settings not named here keep their
// defaults, and narrows it to remote full-time Software Engineer jobs in the United States. The
// outcomes tests expect for title and location rest on these values.
nlohmann::ordered_json scan_profile() {
  auto profile = nlohmann::ordered_json::parse(read_file(source_app_dir() / "config" / "profile.default.json"));
  profile["candidate_location"] = {{"city", "Austin"}, {"state", "TX"}, {"country", "United States"}};
  // A single string in braces becomes an array with one entry, which is the form a list of roles
  // or countries needs.
  profile["target_roles"] = {"Software Engineer"};
  profile["hard_constraints"]["allowed_countries"] = {"United States"};
  profile["hard_constraints"]["workplace_type"] = "remote";
  profile["hard_constraints"]["job_type"] = "full-time";
  return profile;
}

// A test that needs another setting takes scan_profile, changes it and writes the same file again
// before the worker starts.
void write_profile(const std::filesystem::path& data_root) {
  write_file(data_root / "config" / "profile.json", scan_profile().dump(2) + "\n");
}

}  // namespace bw::test
