// The companies page: the catalog listed by search, filter and page, the
// add and edit forms, exclusion, CSV import with its template, restoring the
// shipped list, and the dashboard's two suggestion actions. Programs and
// in-page requests get JSON; the same forms posted by a browser without
// scripts get the page again with the outcome.

#include "web/pages/companies.h"

#include <algorithm>

#include "companies/board_check.h"
#include "companies/csv_import.h"
#include "companies/suggestions.h"
#include "companies/taxonomy.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "web/form_answer.h"
#include "web/routes.h"
#include "web/views/companies_view.h"
#include "web/views/page_view.h"

namespace bw::web {

namespace {

constexpr const char* COMPANY_NOT_FOUND = "Company was not found.";
// The fields a form may set. form_record copies these and ignores the rest of the post, so a
// posted "excluded" or "id" does not get into the record.
constexpr std::array<std::string_view, 6> FORM_FIELDS{"name", "website",    "industry_category",
                                                      "type", "board_type", "board_url"};

json full_state(const Request& request, const AppContext& context) {
  return read_view_state(context.view_state, request.header("Cookie"));
}

// Stores the companies state beside whatever else the cookie holds.
std::string state_cookie(json state, const CompaniesState& companies, const AppContext& context) {
  // Indexing a JSON array, string or number by key throws, so a state that is not an object is
  // replaced by an empty one before the key is set.
  if (!state.is_object()) state = json::object();
  state[COMPANIES_STATE_KEY] = companies_state_json(companies);
  return context.view_state.set_cookie_header(state);
}

std::optional<std::string> first_form(const Request& request, const std::string& name) { return request.form(name); }

// The change of exception type matters to callers: a runtime_error passes through handlers that
// catch UserError, so a missing list is not shown as a refusal of the user's input.
std::shared_ptr<const CompanyList> page_catalog() {
  try {
    return load_companies();
  } catch (const UserError& error) {
    // A missing list is not the user's input: the generic failure answer.
    throw std::runtime_error(std::string("Company list unavailable: ") + error.what());
  }
}

// The page, moved to the row of the company that notice or edit concerns.
Response render_page(const Request& request, AppContext& context, const CompaniesNotice* notice, int status = 200,
                     const CompanyEditForm* edit = nullptr) {
  // The whole cookie state is kept, not just the companies part, because state_cookie has to write
  // the other keys back.
  const json state_json = full_state(request, context);
  const CompaniesState stored = read_companies_state(state_json);
  const std::shared_ptr<const CompanyList> catalog = page_catalog();
  CompaniesState state = stored;
  // An edit wins over a notice when both are given. The last operand is a temporary, so the
  // expression yields a copy of the id, and the reference keeps that copy alive to the end of the
  // function.
  const std::string& focus = edit ? edit->company_id : notice ? notice->company_id : std::string();
  if (!focus.empty()) {
    // When no state can show the company, the stored search, filter and page stay in force.
    if (auto showing = state_showing(*catalog, stored, focus)) state = *showing;
  }
  const CompaniesListing listing = list_companies(*catalog, state);
  Response response = Response::html(
      context.templates.render_page("companies.html", companies_view(listing, state, notice, edit)), status);
  // The cookie is rewritten only when the page shown differs from what was stored. If the cookie
  // says page 9 and the listing comes back with page 3, then 3 is stored, so the next visit starts
  // from the page the user saw.
  if (listing.page != stored.page || state.filter != stored.filter || state.search != stored.search) {
    CompaniesState corrected = state;
    corrected.page = listing.page;
    response.with_header("Set-Cookie", state_cookie(state_json, corrected, context));
  }
  return response;
}

// A company's id and name for a notice about it.
CompaniesNotice notice_about(const CompanyRecord& record, std::string text) {
  return CompaniesNotice{.text = std::move(text),
                         .error = false,
                         .import = std::nullopt,
                         .company_id = company_text(record, "id"),
                         .company_name = company_text(record, "name")};
}

// JSON for programs and in-page requests; the page with the outcome for a
// browser's plain post. A refused edit comes back in its row with what was
// typed.
FormAnswer page_answer(const Request& request, AppContext& context, CompaniesNotice shown = {},
                       std::optional<CompanyEditForm> edit = std::nullopt) {
  // The notice and the edit form are moved into the callbacks, which own them from then on.
  // Request and context are held by reference, so the answer must not outlive the handler.
  return FormAnswer(request,
                    {.success = [&request, &context, shown = std::move(shown)](
                                    const ordered_json&) { return render_page(request, context, &shown); },
                     .refusal =
                         [&request, &context, edit = std::move(edit)](const std::string& sentence, int status) {
                           // This notice names no company, so the page moves to a row on a refusal
                           // only when an edit form came along.
                           CompaniesNotice notice{sentence, true, std::nullopt};
                           return render_page(request, context, &notice, status, edit ? &*edit : nullptr);
                         }});
}

Response answer(const Request& request, AppContext& context, const ordered_json& ok_json, CompaniesNotice shown) {
  // The action has already succeeded by the time this is called, so the outcome goes straight to
  // success.
  return page_answer(request, context, std::move(shown)).success(ok_json);
}

// For outcomes that concern no single company: the notice has no company id, so the list stays at
// its stored position.
Response answer(const Request& request, AppContext& context, const ordered_json& ok_json, std::string ok_text,
                std::optional<CsvImportResult> import = std::nullopt) {
  return answer(request, context, ok_json, CompaniesNotice{std::move(ok_text), false, std::move(import)});
}

// Answers 400 in every case; use the overload that takes the UserError when the error's kind
// should choose the status.
Response refuse(const Request& request, AppContext& context, const std::string& sentence) {
  return page_answer(request, context).refusal(sentence, 400);
}

// The catalog's refusals answer 400, except an id that names no company.
Response refuse(const Request& request, AppContext& context, const UserError& error,
                std::optional<CompanyEditForm> edit = std::nullopt) {
  // An internal error is thrown on out of the handler instead of having its text shown as a
  // refusal.
  if (error.kind() == ErrorKind::internal) throw error;
  return page_answer(request, context, {}, std::move(edit))
      .refusal(error.what(), error.kind() == ErrorKind::not_found ? 404 : 400);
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
  // The success callback can stay empty because this answer is used for the refusal alone, on the
  // next line.
  const FormAnswer reply(request, {.success = {}, .refusal = shown});
  return reply.refusal(COMPANY_NOT_FOUND, 404);
}

// ---- Handlers -----------------------------------------------------------

// A bare host typed for an address gets its https://.
ordered_json form_record(const Request& request) {
  ordered_json record = ordered_json::object();
  for (const auto field : FORM_FIELDS) {
    const auto value = request.form(std::string(field));
    // A field that was not sent stays out of the record, so an update's merge keeps the stored
    // value. A field sent blank is still copied and replaces it.
    if (!value) continue;
    const bool address = field == "website" || field == "board_url";
    record[std::string(field)] = address ? with_web_scheme(*value) : *value;
  }
  return record;
}

// Validation first, so the catalog's own sentences come before the board check.
void check_board(const CompanyRecord& candidate) {
  // Cleaning works on a local copy; the caller's record is left as it was and is what goes on to
  // be saved.
  CompanyRecord cleaned = _clean_company(candidate);
  _validate_company_taxonomy(cleaned);
  if (auto problem = board_url_problem(company_text(cleaned, "board_type"), company_text(cleaned, "board_url"))) {
    throw UserError(*problem);
  }
}

Response set_excluded(const Request& request, AppContext& context, bool excluded) {
  try {
    // Sends the one field, so the rest of the company's record is not part of the change.
    update_company(request.path_param("company_id"), ordered_json{{"excluded", excluded}});
  } catch (const UserError& error) {
    return refuse(request, context, error);
  }
  if (excluded) return answer(request, context, {{"ok", true}, {"excluded", true}}, "Company excluded from searches.");
  return answer(request, context, {{"ok", true}, {"included", true}}, "Company included in searches.");
}

}  // namespace

// ?edit=<id> writes that company's edit form into its row (browsers without
// scripts); ?added=<name> and ?saved=<id> confirm an action in-page scripts
// took, with a link to the company's row.
Response handle_companies_page(const Request& request, AppContext& context) {
  // The parameters are tried in the order edit, saved, added, and the first that names a known
  // company decides the page. An unknown id falls through to the next and in the end to the plain
  // list, without an error.
  const std::shared_ptr<const CompanyList> catalog = page_catalog();
  if (const auto id = request.query("edit")) {
    if (find_company(*catalog, *id)) {
      // Only the id is set, so the form opens without typed values; after a refused update the
      // same type carries them.
      const CompanyEditForm edit{*id};
      return render_page(request, context, nullptr, 200, &edit);
    }
  }
  if (const auto id = request.query("saved")) {
    if (const auto record = find_company(*catalog, *id)) {
      const CompaniesNotice notice = notice_about(*record, "Changes to " + company_text(*record, "name") + " saved.");
      return render_page(request, context, &notice);
    }
  }
  if (const auto name = request.query("added")) {
    // Both names are normalized before they are compared, so the address need not repeat the
    // stored spelling exactly.
    const std::string key = _normalize_name(*name);
    for (const auto& record : *catalog) {
      // An empty key is skipped for every record, so "?added=" confirms nothing, even if some
      // stored name normalizes to nothing.
      if (key.empty() || _normalize_name(company_text(record, "name")) != key) continue;
      const CompaniesNotice notice = notice_about(record, company_text(record, "name") + " added.");
      return render_page(request, context, &notice);
    }
  }
  return render_page(request, context, nullptr);
}

// Applies the posted changes to the state from the cookie and writes it back with the redirect.
// Every refusal returns before that, so a post with one bad value changes nothing, even if its
// other values were fine.
Response handle_companies_state(const Request& request, AppContext& context) {
  const json state_json = full_state(request, context);
  CompaniesState state = read_companies_state(state_json);
  // Clearing the search takes precedence: a filter or search in the same post is ignored, while a
  // page number is still read below.
  if (first_form(request, "clear_search").value_or("") == "1") {
    state.search.clear();
    state.page = 1;
  } else {
    if (const auto filter = first_form(request, "filter")) {
      if (!is_companies_filter(*filter)) return Response::text("Invalid company filter", 400);
      state.filter = *filter;
      // The old page number belongs to a differently filtered list, so a new filter starts at page
      // 1, as a new search does.
      state.page = 1;
    }
    if (const auto search = first_form(request, "search")) {
      // The cookie holds JSON, which takes only valid UTF-8.
      state.search = trim_unicode(sanitize_utf8(*search));
      // The limit is measured after trimming and in characters, so outer spaces do not count
      // against it.
      if (character_count(state.search) > MAX_COMPANIES_SEARCH_CHARS) {
        return Response::text(
            "The search must be at most " + std::to_string(MAX_COMPANIES_SEARCH_CHARS) + " characters long.", 400);
      }
      state.page = 1;
    }
  }
  // Read last, so that a page sent together with a filter or search overrides their reset to page
  // 1.
  if (const auto page = first_form(request, "page")) {
    const auto value = parse_int_strict(trim(*page));
    if (!value) return Response::text("Invalid company page", 400);
    // Zero and negative numbers become 1, so -4 gives page 1. There is no upper bound here;
    // render_page stores the page the listing settles on.
    state.page = std::max(1LL, *value);
  }
  return Response::redirect("/companies").with_header("Set-Cookie", state_cookie(state_json, state, context));
}

Response handle_csv_template(const Request&, AppContext&) {
  Response response;
  response.content_type = "text/csv";
  response.body = company_csv_template();
  return response.with_header("Content-Disposition", "attachment; filename=companies-template.csv");
}

Response handle_restore_defaults(const Request& request, AppContext& context) {
  try {
    restore_default_companies();
  } catch (const UserError& error) {
    // Passing the text picks the overload that answers 400 whatever the error's kind.
    return refuse(request, context, error.what());
  } catch (const std::system_error&) {
    // File system failures arrive as system_error. Their details go to the log, and the user gets
    // a fixed sentence instead.
    get_logger(LogChannel::APP).exception("Restoring the shipped company list failed.", std::current_exception());
    return refuse(request, context, "We couldn't restore the original company list. Please try again.");
  }
  return answer(request, context, {{"ok", true}, {"restored", true}}, "The original company list is back.");
}

Response handle_companies_import(const Request& request, AppContext& context) {
  const auto file = request.file("file");
  // Browsers send the file field with an empty name when nothing was chosen, so a present field is
  // not enough.
  if (!file || file->filename.empty()) return refuse(request, context, "Please select a CSV file.");
  CsvImportResult result;
  try {
    result = import_companies_csv(file->content);
  } catch (const UserError& error) {
    return refuse(request, context, error.what());
  }
  // The JSON body and the sentence are both built from the result before it is moved into the
  // notice at the end. Here "errors" is the number of refused rows, while "refused" holds the rows
  // themselves.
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
  CompanyRecord saved;
  try {
    // The check runs before the catalog is touched, so a refused board leaves nothing stored.
    check_board(record);
    saved = add_company(record);
  } catch (const UserError& error) {
    return refuse(request, context, error.what());
  }
  // The notice uses the record that add_company returned, not the typed one, so its id and name
  // are those of the saved company.
  return answer(request, context, {{"ok", true}, {"saved", true}},
                notice_about(saved, company_text(saved, "name") + " added."));
}

Response handle_company_update(const Request& request, AppContext& context) {
  const std::string id = request.path_param("company_id");
  // The edit form's fields; exclusion has its own actions.
  const ordered_json changes = form_record(request);
  CompanyRecord saved;
  try {
    const auto catalog = load_companies();
    const auto stored = find_company(*catalog, id);
    if (!stored) throw UserError(COMPANY_NOT_FOUND, ErrorKind::not_found);
    // The merged record exists for the board check alone, which needs the type and the address
    // together even if one was posted. The update itself receives just the changes.
    CompanyRecord merged = *stored;
    for (auto it = changes.begin(); it != changes.end(); ++it) merged[it.key()] = it.value();
    const bool board_changed = company_text(merged, "board_type") != company_text(*stored, "board_type") ||
                               company_text(merged, "board_url") != company_text(*stored, "board_url");
    // An unchanged board is not checked again, so a new name or website can be saved without the
    // stored board address having to pass.
    if (board_changed) check_board(merged);
    saved = update_company(id, changes);
  } catch (const UserError& error) {
    // The typed values go back into the company's row with the refusal. The error itself is
    // passed, so an unknown id answers 404 and other refusals 400.
    return refuse(request, context, error, CompanyEditForm{id, changes});
  }
  return answer(request, context, {{"ok", true}, {"saved", true}},
                notice_about(saved, "Changes to " + company_text(saved, "name") + " saved."));
}

Response handle_company_exclude(const Request& request, AppContext& context) {
  return set_excluded(request, context, true);
}
Response handle_company_include(const Request& request, AppContext& context) {
  return set_excluded(request, context, false);
}

Response handle_suggestion_dismiss(const Request& request, AppContext& context) {
  const std::string id = request.path_param("company_id");
  // The id is looked up first, so that a dismissal is not recorded for a company the catalog
  // lacks.
  if (!find_company(*load_companies(), id)) return unknown_suggested_company(request, context);
  dismiss_company_suggestion(id);
  return Response::redirect("/");
}

// Marks the suggested company as excluded from searches and then dismisses the suggestion. The
// order matters: if the update fails, the suggestion is still there to be tried again.
Response handle_suggestion_add(const Request& request, AppContext& context) {
  const std::string id = request.path_param("company_id");
  try {
    update_company(id, ordered_json{{"excluded", true}});
  } catch (const UserError& error) {
    // The kind separates an id the catalog lacks, which gets the message page with a 404, from
    // other failures.
    if (error.kind() == ErrorKind::not_found) return unknown_suggested_company(request, context);
    // Any other refusal is not the user's input: the generic failure, nothing dismissed.
    throw std::runtime_error(std::string("Excluding a suggested company failed: ") + error.what());
  }
  dismiss_company_suggestion(id);
  return Response::redirect("/");
}

}  // namespace bw::web
