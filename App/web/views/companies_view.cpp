/*
 * Filters, sorts and pages the company catalog and turns the result into the companies page's
 * template data. The state is read from the view-state JSON by read_companies_state, applied by
 * list_companies, and written back by companies_state_json. companies_view then renders the
 * listing, with an optional notice and an optional open edit form. list_companies and
 * state_showing share matching_companies, so both place a company at the same position and
 * therefore on the same page.
 */
#include "web/views/companies_view.h"

#include <algorithm>
#include <array>

#include "ats/registry.h"
#include "companies/taxonomy.h"
#include "foundation/text.h"
#include "normalize/external_url.h"
#include "web/views/page_view.h"
#include "web/views/pagination_view.h"

namespace bw::web {

namespace {

// These values are also used elsewhere in the code: companies_view joins them to "filter_" to form
// a template key, and matching_companies compares against the last two. A new value needs handling
// in both places.
constexpr std::array<std::string_view, 3> FILTERS{"all", "searching", "not_searching"};

// A record without the field counts as not excluded.
bool record_excluded(const CompanyRecord& record) {
  const auto it = record.find("excluded");
  return it != record.end() && json_truth(*it);
}

// A stored value outside the choices is offered as it is, so saving other
// fields never silently swaps it for the first choice.
mustache::data option_list(const auto& values, const std::string& selected) {
  mustache::data list{mustache::data::type::list};
  // An empty selection adds no extra option and marks none, which is how the plain lists and the
  // add form use it.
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

// Works like option_list but with separate key and name. A stored key that the registry does not
// know is put first, with the key doubling as its name, so that the form can send it back
// unchanged.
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

// Falls back to the key itself, so a company with an unregistered board type still shows
// something.
std::string source_name(const std::string& key) {
  const SourceDefinition* source = find_source(key);
  return source ? std::string(source->name) : key;
}

// The fields of one edit or add form: form_id prefixes the element ids.
mustache::data form_fields(const std::string& form_id, const CompanyRecord& values) {
  mustache::data form{mustache::data::type::object};
  form.set("form_id", form_id);
  form.set("name", company_text(values, "name"));
  form.set("website", company_text(values, "website"));
  form.set("board_url", company_text(values, "board_url"));
  form.set("industry_options", option_list(INDUSTRY_CATEGORIES, company_text(values, "industry_category")));
  form.set("type_options", option_list(COMPANY_TYPES, company_text(values, "type")));
  form.set("source_options", source_options(company_text(values, "board_type")));
  return form;
}

// An address as the list shows it: without the scheme every one of them has.
std::string shown_address(const std::string& url) {
  std::string_view text = url;
  for (const std::string_view scheme : {"https://", "http://"}) {
    // The size test keeps a bare scheme from being reduced to nothing. Only the prefix is
    // casefolded for the comparison, so a scheme in capitals is removed too while the rest keeps
    // its case.
    if (text.size() > scheme.size() && casefold(std::string(text.substr(0, scheme.size()))) == scheme) {
      text.remove_prefix(scheme.size());
      break;
    }
  }
  // Drops one closing slash, but leaves a text that is nothing except a slash.
  if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Builds one row. Both notice and edit may be null, and each affects only the row whose id it
// names.
mustache::data company_view(const CompanyRecord& record, const CompaniesNotice* notice, const CompanyEditForm* edit) {
  mustache::data view{mustache::data::type::object};
  const std::string id = company_text(record, "id");
  const std::string board_type = company_text(record, "board_type");
  view.set("id", id);
  view.set("name", company_text(record, "name"));
  view.set("excluded", record_excluded(record));
  view.set("searching", !record_excluded(record));
  view.set("website", company_text(record, "website"));
  // The stored text is set above in either case; the link and its short form are added only when
  // safe_external_url accepts the address. The board address below is handled the same way.
  if (const auto url = safe_external_url(company_text(record, "website"))) {
    view.set("website_href", *url);
    view.set("website_shown", shown_address(*url));
  }
  view.set("industry_category", company_text(record, "industry_category"));
  view.set("type", company_text(record, "type"));
  view.set("board_type", board_type);
  view.set("board_name", board_type.empty() ? std::string("No job board") : source_name(board_type));
  view.set("board_url", company_text(record, "board_url"));
  if (const auto url = safe_external_url(company_text(record, "board_url"))) {
    view.set("board_href", *url);
    view.set("board_shown", shown_address(*url));
  }
  // The empty check matters because a notice about no particular company has an empty id, which
  // must not mark a row whose own id reads as empty.
  if (notice && !notice->company_id.empty() && notice->company_id == id) view.set("focus", true);
  if (edit && edit->company_id == id) {
    // Typed values are laid over a copy, so the row itself keeps showing what is stored. A field
    // missing from edit->values keeps its stored value in the form: with only a name typed, the
    // type still comes from the record.
    CompanyRecord shown = record;
    for (auto it = edit->values.begin(); it != edit->values.end(); ++it) shown[it.key()] = it.value();
    view.set("editing", form_fields("row-edit", shown));
  }
  return view;
}

}  // namespace

// Only exactly 1 takes the singular, so zero reads "0 companies".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

mustache::data companies_view(const CompaniesListing& listing, const CompaniesState& state,
                              const CompaniesNotice* notice, const CompanyEditForm* edit) {
  mustache::data view = page_view("Companies", "companies", {"companies.js"}, {"companies.css"});
  mustache::data companies{mustache::data::type::list};
  for (const auto& record : listing.companies) companies.push_back(company_view(record, notice, edit));
  view.set("companies", companies);
  view.set("has_companies", !listing.companies.empty());
  view.set("search", state.search);
  view.set("has_search", !state.search.empty());
  view.set("filter_type", state.filter);
  // Sets a key such as "filter_searching" to true, because a mustache section can test whether a
  // key is set but cannot compare strings.
  view.set("filter_" + state.filter, true);
  view.set("per_page", std::to_string(COMPANIES_PER_PAGE));
  view.set("total_companies", std::to_string(listing.total_companies));
  view.set("total_companies_text", counted(listing.total_companies, "company", "companies"));
  view.set("excluded_count", std::to_string(listing.excluded_count));
  // Both numbers come from the same matching records in list_companies, so the difference cannot
  // fall below zero. With 12 matches of which 3 are excluded, this shows 9.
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
  // The add form shares form_fields with the edit form but starts from an empty object and uses
  // its own id prefix, so element ids do not clash when both are on the page.
  view.set("add_form", form_fields("add", ordered_json::object()));
  if (notice) {
    mustache::data n{mustache::data::type::object};
    n.set("text", notice->text);
    n.set(notice->error ? "error" : "ok", true);
    // A link to the row is given only for a success that names a company. The fragment is
    // "#company-" and the id, so the row's element id in the template has to follow the same
    // pattern.
    if (!notice->company_id.empty() && !notice->error) {
      n.set("row_href", "#company-" + notice->company_id);
      n.set("company_name", notice->company_name);
    }
    view.set("notice", n);
    if (notice->import) {
      mustache::data refused{mustache::data::type::list};
      for (const auto& e : notice->import->errors) {
        mustache::data item{mustache::data::type::object};
        item.set("row", std::to_string(e.row));
        item.set("error", e.error);
        item.set("name", e.name);
        if (!e.detail.empty()) item.set("detail", e.detail);
        refused.push_back(item);
      }
      mustache::data result{mustache::data::type::object};
      result.set("added", std::to_string(notice->import->added));
      result.set("updated", std::to_string(notice->import->updated));
      result.set("unchanged", std::to_string(notice->import->unchanged));
      result.set("refused_count", std::to_string(notice->import->errors.size()));
      // The count is set even when it is zero, while the list is set only when at least one row
      // was refused.
      if (!notice->import->errors.empty()) result.set("refused", refused);
      view.set("import_result", result);
    }
  }
  return view;
}

bool is_companies_filter(std::string_view value) {
  return std::find(FILTERS.begin(), FILTERS.end(), value) != FILTERS.end();
}

// Each field is checked separately, so one that is missing or of the wrong type falls back to its
// default without losing the others. A filter must also be one of the known values.
CompaniesState read_companies_state(const json& view_state) {
  CompaniesState state;
  if (!view_state.is_object()) return state;
  const auto it = view_state.find(COMPANIES_STATE_KEY);
  if (it == view_state.end() || !it->is_object()) return state;
  const json& stored = *it;
  if (const auto f = stored.find("filter");
      f != stored.end() && f->is_string() && is_companies_filter(f->get<std::string>())) {
    state.filter = f->get<std::string>();
  }
  if (const auto s = stored.find("search"); s != stored.end() && s->is_string()) {
    state.search = trim_unicode(s->get<std::string>());
  }
  // Anything without an integer value, and any number below 1, becomes page 1. The upper limit
  // depends on the catalog and is applied later by list_companies.
  if (const auto p = stored.find("page"); p != stored.end()) state.page = std::max(1LL, integer_of(*p).value_or(1));
  return state;
}

// The key names must stay the same as those read_companies_state looks up, or a saved choice would
// quietly return to its default.
json companies_state_json(const CompaniesState& state) {
  return json{{"filter", state.filter}, {"search", state.search}, {"page", state.page}};
}

namespace {

// The companies that match the search and filter, in the list's order.
std::vector<const CompanyRecord*> matching_companies(const CompanyList& catalog, const CompaniesState& state) {
  // The search looks at the company name only. An empty needle lets every name through.
  const std::string needle = casefold(state.search);
  std::vector<std::pair<std::string, const CompanyRecord*>> matching;
  for (const auto& record : catalog) {
    const bool excluded = record_excluded(record);
    if (state.filter == "searching" && excluded) continue;
    if (state.filter == "not_searching" && !excluded) continue;
    std::string key = casefold(company_text(record, "name"));
    if (!needle.empty() && key.find(needle) == std::string::npos) continue;
    // The folded name is kept beside the pointer because it serves as the sort key too. The
    // pointers refer into the catalog, so the result is usable only while the catalog is
    // unchanged.
    matching.emplace_back(std::move(key), &record);
  }
  // A stable sort keeps companies whose names fold to the same text in catalog order, so they do
  // not trade places between pages from one call to the next.
  std::stable_sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const CompanyRecord*> records;
  records.reserve(matching.size());
  for (const auto& [key, record] : matching) records.push_back(record);
  return records;
}

}  // namespace

CompaniesListing list_companies(const CompanyList& catalog, const CompaniesState& state) {
  const std::vector<const CompanyRecord*> matching = matching_companies(catalog, state);
  CompaniesListing listing;
  // The totals cover the records that match the state, not the whole catalog, and are taken before
  // the list is cut to one page.
  listing.total_companies = matching.size();
  for (const auto* record : matching) listing.excluded_count += record_excluded(*record) ? 1 : 0;
  // Rounds up: 101 matches give (101 + 49) / 50 = 3 pages. No matches would give 0, which is
  // raised to 1 so that the clamp below has a valid range.
  listing.total_pages = std::max<std::size_t>(1, (matching.size() + COMPANIES_PER_PAGE - 1) / COMPANIES_PER_PAGE);
  // A remembered page can be past the end after the search narrows or companies are removed; page
  // 5 of a list that now has 2 pages becomes page 2.
  listing.page = std::clamp<long long>(state.page, 1, static_cast<long long>(listing.total_pages));
  // Pages count from 1 and indexes from 0, so page 3 starts at index 100. The loop also stops at
  // the end of the matches, as the last page may be short.
  const std::size_t first = static_cast<std::size_t>(listing.page - 1) * COMPANIES_PER_PAGE;
  for (std::size_t i = first; i < matching.size() && i < first + COMPANIES_PER_PAGE; ++i) {
    listing.companies.push_back(*matching[i]);
  }
  return listing;
}

std::optional<CompaniesState> state_showing(const CompanyList& catalog, const CompaniesState& state,
                                            std::string_view company_id) {
  // The order matters: the current search and filter are tried first, and the defaults, which hide
  // nothing, only when the company is not among those matches.
  for (CompaniesState shown : {state, CompaniesState{}}) {
    const std::vector<const CompanyRecord*> matching = matching_companies(catalog, shown);
    for (std::size_t i = 0; i < matching.size(); ++i) {
      if (company_text(*matching[i], "id") != company_id) continue;
      // Index 49 is the last on page 1 and index 50 the first on page 2. This must use the same
      // page size as list_companies, or the company would be missing from the page returned.
      shown.page = static_cast<long long>(i / COMPANIES_PER_PAGE) + 1;
      return shown;
    }
  }
  return std::nullopt;
}

}  // namespace bw::web
