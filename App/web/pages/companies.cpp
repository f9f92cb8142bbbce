// The companies page: the catalog listed by search, filter and page, the
// add and edit forms, exclusion, CSV import with its template, restoring the
// shipped list, and the dashboard's two suggestion actions. Programs and
// in-page requests get JSON; the same forms posted by a browser without
// scripts get the page again with the outcome.

#include "web/pages/companies.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ats/ashby/client.h"
#include "ats/bamboohr/client.h"
#include "ats/board_urls.h"
#include "ats/greenhouse/client.h"
#include "ats/lever/client.h"
#include "ats/polymer/client.h"
#include "ats/registry.h"
#include "ats/rippling/client.h"
#include "ats/teamtailor/client.h"
#include "ats/workable/client.h"
#include "companies/csv_import.h"
#include "companies/suggestions.h"
#include "companies/taxonomy.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "normalize/external_url.h"
#include "web/form_answer.h"
#include "web/routes.h"
#include "web/views/page_view.h"
#include "web/views/pagination_view.h"

namespace bw::web {

namespace {

constexpr const char* STATE_KEY = "companies_state";
constexpr const char* COMPANY_NOT_FOUND = "Company was not found.";
constexpr std::array<std::string_view, 3> FILTERS{"all", "searching", "not_searching"};
constexpr std::array<std::string_view, 6> FORM_FIELDS{"name", "website",    "industry_category",
                                                      "type", "board_type", "board_url"};

bool is_filter(std::string_view value) { return std::find(FILTERS.begin(), FILTERS.end(), value) != FILTERS.end(); }

bool record_excluded(const CompanyRecord& record) {
  const auto it = record.find("excluded");
  return it != record.end() && json_truth(*it);
}

json full_state(const Request& request, const AppContext& context) {
  return read_view_state(context.view_state, request.header("Cookie"));
}

// Stores the companies state beside whatever else the cookie holds.
std::string state_cookie(json state, const CompaniesState& companies, const AppContext& context) {
  if (!state.is_object()) state = json::object();
  state[STATE_KEY] = companies_state_json(companies);
  return context.view_state.set_cookie_header(state);
}

std::optional<std::string> first_form(const Request& request, const std::string& name) { return request.form(name); }

// ---- The page -----------------------------------------------------------

// A stored value outside the choices is offered as it is, so saving other
// fields never silently swaps it for the first choice.
mustache::data option_list(const auto& values, const std::string& selected) {
  mustache::data list{mustache::data::type::list};
  if (!selected.empty() && std::find(values.begin(), values.end(), selected) == values.end()) {
    mustache::data option{mustache::data::type::object};
    option.set("value", selected);
    option.set("selected", true);
    list.push_back(option);
  }
  for (const auto& value : values) {
    mustache::data option{mustache::data::type::object};
    option.set("value", std::string(value));
    if (std::string(value) == selected) option.set("selected", true);
    list.push_back(option);
  }
  return list;
}

mustache::data source_options(const std::string& selected) {
  mustache::data list{mustache::data::type::list};
  if (!selected.empty() && !find_source(selected)) {
    mustache::data option{mustache::data::type::object};
    option.set("key", selected);
    option.set("name", selected);
    option.set("selected", true);
    list.push_back(option);
  }
  for (const auto& source : SOURCE_REGISTRY) {
    mustache::data option{mustache::data::type::object};
    option.set("key", std::string(source.key));
    option.set("name", std::string(source.name));
    if (source.key == selected) option.set("selected", true);
    list.push_back(option);
  }
  return list;
}

std::string source_name(const std::string& key) {
  const SourceDefinition* source = find_source(key);
  return source ? std::string(source->name) : key;
}

mustache::data company_view(const CompanyRecord& record) {
  mustache::data view{mustache::data::type::object};
  const std::string board_type = company_text(record, "board_type");
  view.set("id", company_text(record, "id"));
  view.set("name", company_text(record, "name"));
  view.set("excluded", record_excluded(record));
  view.set("searching", !record_excluded(record));
  view.set("website", company_text(record, "website"));
  if (const auto url = safe_external_url(company_text(record, "website"))) view.set("website_href", *url);
  view.set("industry_category", company_text(record, "industry_category"));
  view.set("type", company_text(record, "type"));
  view.set("board_type", board_type);
  view.set("board_name", board_type.empty() ? std::string("No job board") : source_name(board_type));
  view.set("board_url", company_text(record, "board_url"));
  if (const auto url = safe_external_url(company_text(record, "board_url"))) view.set("board_href", *url);
  view.set("industry_options", option_list(INDUSTRY_CATEGORIES, company_text(record, "industry_category")));
  view.set("type_options", option_list(COMPANY_TYPES, company_text(record, "type")));
  view.set("source_options", source_options(board_type));
  return view;
}

struct Notice {
  std::string text;
  bool error = false;
  std::optional<CsvImportResult> import;
};

mustache::data companies_view(const CompaniesListing& listing, const CompaniesState& state, const Notice* notice) {
  mustache::data view = page_view("Companies", "companies", {"companies.js"}, {"companies.css"});
  mustache::data companies{mustache::data::type::list};
  for (const auto& record : listing.companies) companies.push_back(company_view(record));
  view.set("companies", companies);
  view.set("has_companies", !listing.companies.empty());
  view.set("search", state.search);
  view.set("has_search", !state.search.empty());
  view.set("filter_type", state.filter);
  view.set("filter_" + state.filter, true);
  view.set("per_page", std::to_string(COMPANIES_PER_PAGE));
  view.set("total_companies", std::to_string(listing.total_companies));
  view.set("excluded_count", std::to_string(listing.excluded_count));
  view.set("searching_count", std::to_string(listing.total_companies - listing.excluded_count));
  view.set("pager", pagination_view({.page = listing.page,
                                     .total_pages = static_cast<std::int64_t>(listing.total_pages),
                                     .action = "/companies/state",
                                     .label = "Company pages",
                                     .previous_text = "Previous page",
                                     .next_text = "Next page"}));
  view.set("ats_sources", source_options(""));
  view.set("industry_categories", option_list(INDUSTRY_CATEGORIES, ""));
  view.set("company_types", option_list(COMPANY_TYPES, ""));
  if (notice) {
    mustache::data n{mustache::data::type::object};
    n.set("text", notice->text);
    n.set(notice->error ? "error" : "ok", true);
    view.set("notice", n);
    if (notice->import) {
      mustache::data refused{mustache::data::type::list};
      for (const auto& e : notice->import->errors) {
        mustache::data item{mustache::data::type::object};
        item.set("row", std::to_string(e.row));
        item.set("error", e.error);
        item.set("name", e.name);
        refused.push_back(item);
      }
      mustache::data result{mustache::data::type::object};
      result.set("added", std::to_string(notice->import->added));
      result.set("updated", std::to_string(notice->import->updated));
      result.set("unchanged", std::to_string(notice->import->unchanged));
      result.set("refused_count", std::to_string(notice->import->errors.size()));
      if (!notice->import->errors.empty()) result.set("refused", refused);
      view.set("import_result", result);
    }
  }
  return view;
}

Response render_page(const Request& request, AppContext& context, const Notice* notice, int status = 200) {
  const json state_json = full_state(request, context);
  const CompaniesState state = read_companies_state(state_json);
  std::shared_ptr<const CompanyList> catalog;
  try {
    catalog = load_companies();
  } catch (const UserError& error) {
    // A missing list is not the user's input: the generic failure answer.
    throw std::runtime_error(std::string("Company list unavailable: ") + error.what());
  }
  const CompaniesListing listing = list_companies(*catalog, state);
  Response response =
      Response::html(context.templates.render_page("companies.html", companies_view(listing, state, notice)), status);
  if (listing.page != state.page) {
    CompaniesState corrected = state;
    corrected.page = listing.page;
    response.with_header("Set-Cookie", state_cookie(state_json, corrected, context));
  }
  return response;
}

// JSON for programs and in-page requests; the page with the outcome for a
// browser's plain post.
FormAnswer page_answer(const Request& request, AppContext& context, std::string ok_text = {},
                       std::optional<CsvImportResult> import = std::nullopt) {
  return FormAnswer(request, {.success =
                                  [&request, &context, ok_text = std::move(ok_text),
                                   import = std::move(import)](const ordered_json&) {
                                    Notice notice{ok_text, false, import};
                                    return render_page(request, context, &notice);
                                  },
                              .refusal =
                                  [&request, &context](const std::string& sentence, int status) {
                                    Notice notice{sentence, true, std::nullopt};
                                    return render_page(request, context, &notice, status);
                                  }});
}

Response answer(const Request& request, AppContext& context, const ordered_json& ok_json, std::string ok_text,
                std::optional<CsvImportResult> import = std::nullopt) {
  return page_answer(request, context, std::move(ok_text), std::move(import)).success(ok_json);
}

Response refuse(const Request& request, AppContext& context, const std::string& sentence) {
  return page_answer(request, context).refusal(sentence, 400);
}

// The catalog's refusals answer 400, except an id that names no company.
Response refuse(const Request& request, AppContext& context, const UserError& error) {
  if (error.kind() == ErrorKind::internal) throw error;
  return page_answer(request, context).refusal(error.what(), error.kind() == ErrorKind::not_found ? 404 : 400);
}

// A suggestion action for a company the catalog does not hold: the browser
// is shown the sentence with the way back to the dashboard.
Response unknown_suggested_company(const Request& request, AppContext& context) {
  const auto shown = [&context](const std::string& sentence, int status) {
    mustache::data view = page_view("Company not found", "dashboard");
    view.set("heading", std::string("Company not found"));
    view.set("sentence", sentence);
    view.set("back_href", std::string("/"));
    view.set("back_label", std::string("Back to the dashboard"));
    return Response::html(context.templates.render_page("message.html", view), status);
  };
  const FormAnswer reply(request, {.success = {}, .refusal = shown});
  return reply.refusal(COMPANY_NOT_FOUND, 404);
}

// ---- Handlers -----------------------------------------------------------

ordered_json form_record(const Request& request) {
  ordered_json record = ordered_json::object();
  for (const auto field : FORM_FIELDS) {
    if (const auto value = request.form(std::string(field))) record[std::string(field)] = *value;
  }
  return record;
}

// Validation first, so the catalog's own sentences come before the board check.
void check_board(const CompanyRecord& candidate) {
  CompanyRecord cleaned = _clean_company(candidate);
  _validate_company_taxonomy(cleaned);
  if (auto problem = board_url_problem(company_text(cleaned, "board_type"), company_text(cleaned, "board_url"))) {
    throw UserError(*problem);
  }
}

Response set_excluded(const Request& request, AppContext& context, bool excluded) {
  try {
    update_company(request.path_param("company_id"), ordered_json{{"excluded", excluded}});
  } catch (const UserError& error) {
    return refuse(request, context, error);
  }
  if (excluded) return answer(request, context, {{"ok", true}, {"excluded", true}}, "Company excluded from searches.");
  return answer(request, context, {{"ok", true}, {"included", true}}, "Company included in searches.");
}

}  // namespace

Response handle_companies_page(const Request& request, AppContext& context) {
  return render_page(request, context, nullptr);
}

Response handle_companies_state(const Request& request, AppContext& context) {
  const json state_json = full_state(request, context);
  CompaniesState state = read_companies_state(state_json);
  if (first_form(request, "clear_search").value_or("") == "1") {
    state.search.clear();
    state.page = 1;
  } else {
    if (const auto filter = first_form(request, "filter")) {
      if (!is_filter(*filter)) return Response::text("Invalid company filter", 400);
      state.filter = *filter;
      state.page = 1;
    }
    if (const auto search = first_form(request, "search")) {
      // The cookie holds JSON, which takes only valid UTF-8.
      state.search = trim_unicode(sanitize_utf8(*search));
      if (character_count(state.search) > MAX_COMPANIES_SEARCH_CHARS) {
        return Response::text(
            "The search must be at most " + std::to_string(MAX_COMPANIES_SEARCH_CHARS) + " characters long.", 400);
      }
      state.page = 1;
    }
  }
  if (const auto page = first_form(request, "page")) {
    const auto value = parse_int_strict(trim(*page));
    if (!value) return Response::text("Invalid company page", 400);
    state.page = std::max(1LL, *value);
  }
  return Response::redirect("/companies").with_header("Set-Cookie", state_cookie(state_json, state, context));
}

Response handle_csv_template(const Request&, AppContext&) {
  std::string body;
  for (const auto column : COMPANY_CSV_COLUMNS) {
    if (!body.empty()) body += ',';
    body += column;
  }
  body += "\r\n";
  Response response;
  response.content_type = "text/csv";
  response.body = std::move(body);
  return response.with_header("Content-Disposition", "attachment; filename=companies-template.csv");
}

Response handle_restore_defaults(const Request& request, AppContext& context) {
  try {
    restore_default_companies();
  } catch (const UserError& error) {
    return refuse(request, context, error.what());
  } catch (const std::system_error&) {
    get_logger(LogChannel::APP).exception("Restoring the shipped company list failed.", std::current_exception());
    return refuse(request, context, "We couldn't restore the original company list. Please try again.");
  }
  return answer(request, context, {{"ok", true}, {"restored", true}}, "The original company list is back.");
}

Response handle_companies_import(const Request& request, AppContext& context) {
  const auto file = request.file("file");
  if (!file || file->filename.empty()) return refuse(request, context, "Please select a CSV file.");
  CsvImportResult result;
  try {
    result = import_companies_csv(file->content);
  } catch (const UserError& error) {
    return refuse(request, context, error.what());
  }
  ordered_json body{{"ok", true},
                    {"added", result.added},
                    {"updated", result.updated},
                    {"unchanged", result.unchanged},
                    {"errors", result.errors.size()}};
  // The refused rows ride along for the page's results list.
  body["refused"] = result.to_json()["errors"];
  const std::string text = "Import finished: " + std::to_string(result.added) + " added, " +
                           std::to_string(result.updated) + " updated, " + std::to_string(result.unchanged) +
                           " unchanged, " + std::to_string(result.errors.size()) + " refused.";
  return answer(request, context, body, text, std::move(result));
}

Response handle_company_add(const Request& request, AppContext& context) {
  const ordered_json record = form_record(request);
  try {
    check_board(record);
    add_company(record);
  } catch (const UserError& error) {
    return refuse(request, context, error.what());
  }
  return answer(request, context, {{"ok", true}, {"saved", true}}, "Company added.");
}

Response handle_company_update(const Request& request, AppContext& context) {
  const std::string id = request.path_param("company_id");
  // The edit form's fields; exclusion has its own actions.
  const ordered_json changes = form_record(request);
  try {
    const auto catalog = load_companies();
    const auto stored = find_company(*catalog, id);
    if (!stored) throw UserError(COMPANY_NOT_FOUND, ErrorKind::not_found);
    CompanyRecord merged = *stored;
    for (auto it = changes.begin(); it != changes.end(); ++it) merged[it.key()] = it.value();
    const bool board_changed = company_text(merged, "board_type") != company_text(*stored, "board_type") ||
                               company_text(merged, "board_url") != company_text(*stored, "board_url");
    if (board_changed) check_board(merged);
    update_company(id, changes);
  } catch (const UserError& error) {
    return refuse(request, context, error);
  }
  return answer(request, context, {{"ok", true}, {"saved", true}}, "Company saved.");
}

Response handle_company_exclude(const Request& request, AppContext& context) {
  return set_excluded(request, context, true);
}
Response handle_company_include(const Request& request, AppContext& context) {
  return set_excluded(request, context, false);
}

Response handle_suggestion_dismiss(const Request& request, AppContext& context) {
  const std::string id = request.path_param("company_id");
  if (!find_company(*load_companies(), id)) return unknown_suggested_company(request, context);
  dismiss_company_suggestion(id);
  return Response::redirect("/");
}

Response handle_suggestion_add(const Request& request, AppContext& context) {
  const std::string id = request.path_param("company_id");
  try {
    update_company(id, ordered_json{{"excluded", true}});
  } catch (const UserError& error) {
    if (error.kind() == ErrorKind::not_found) return unknown_suggested_company(request, context);
    // Any other refusal is not the user's input: the generic failure, nothing dismissed.
    throw std::runtime_error(std::string("Excluding a suggested company failed: ") + error.what());
  }
  dismiss_company_suggestion(id);
  return Response::redirect("/");
}

// ---- Pieces -----------------------------------------------------------------

CompaniesState read_companies_state(const json& view_state) {
  CompaniesState state;
  if (!view_state.is_object()) return state;
  const auto it = view_state.find(STATE_KEY);
  if (it == view_state.end() || !it->is_object()) return state;
  const json& stored = *it;
  if (const auto f = stored.find("filter"); f != stored.end() && f->is_string() && is_filter(f->get<std::string>())) {
    state.filter = f->get<std::string>();
  }
  if (const auto s = stored.find("search"); s != stored.end() && s->is_string()) {
    state.search = trim_unicode(s->get<std::string>());
  }
  if (const auto p = stored.find("page"); p != stored.end()) state.page = std::max(1LL, integer_of(*p).value_or(1));
  return state;
}

json companies_state_json(const CompaniesState& state) {
  return json{{"filter", state.filter}, {"search", state.search}, {"page", state.page}};
}

CompaniesListing list_companies(const CompanyList& catalog, const CompaniesState& state) {
  const std::string needle = casefold(state.search);
  std::vector<std::pair<std::string, const CompanyRecord*>> matching;
  for (const auto& record : catalog) {
    const bool excluded = record_excluded(record);
    if (state.filter == "searching" && excluded) continue;
    if (state.filter == "not_searching" && !excluded) continue;
    std::string key = casefold(company_text(record, "name"));
    if (!needle.empty() && key.find(needle) == std::string::npos) continue;
    matching.emplace_back(std::move(key), &record);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  CompaniesListing listing;
  listing.total_companies = matching.size();
  for (const auto& [key, record] : matching) listing.excluded_count += record_excluded(*record) ? 1 : 0;
  listing.total_pages = std::max<std::size_t>(1, (matching.size() + COMPANIES_PER_PAGE - 1) / COMPANIES_PER_PAGE);
  listing.page = std::clamp<long long>(state.page, 1, static_cast<long long>(listing.total_pages));
  const std::size_t first = static_cast<std::size_t>(listing.page - 1) * COMPANIES_PER_PAGE;
  for (std::size_t i = first; i < matching.size() && i < first + COMPANIES_PER_PAGE; ++i) {
    listing.companies.push_back(*matching[i].second);
  }
  return listing;
}

std::optional<std::string> board_url_problem(const std::string& board_type, const std::string& board_url) {
  const SourceDefinition* source = find_source(board_type);
  const auto url = safe_external_url(board_url);
  if (!source || !url) return std::nullopt;
  bool recognised = false;
  if (board_type == "ashby") recognised = ats::ashby::parse_ashby_url(*url).has_value();
  if (board_type == "bamboohr") recognised = ats::bamboohr::parse_bamboohr_url(*url).has_value();
  if (board_type == "greenhouse") recognised = ats::greenhouse::greenhouse_token(*url).has_value();
  if (board_type == "lever") recognised = ats::lever::parse_lever_url(*url).has_value();
  if (board_type == "polymer") recognised = ats::polymer::parse_polymer_url(*url).has_value();
  if (board_type == "rippling") recognised = ats::rippling::parse_rippling_url(*url).has_value();
  if (board_type == "teamtailor") recognised = ats::teamtailor::parse_teamtailor_url(*url).has_value();
  if (board_type == "workable") recognised = ats::workable::parse_workable_url(*url).has_value();
  if (ats::has_written_back_form(board_type)) recognised = ats::written_back_board_url(board_type, *url).has_value();
  if (recognised) return std::nullopt;
  return "This address is not a " + std::string(source->name) + " job board. Please check the job board URL.";
}

}  // namespace bw::web
