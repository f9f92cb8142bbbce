/*
 * Turns stored applications into template data for the applications page and for the job page's
 * summary, and writes two CSV downloads. applications_page_view filters the list by search words
 * and stage, groups what is left by stage, and has item_view build each row with its dates,
 * history and possible moves. The funnel, the options, the groups and the moves walk
 * application_stages(), so its order is the order the page shows. Relative dates are worked out
 * from a today that the caller passes in, not from a clock read here.
 */
#include "web/views/applications_view.h"

#include <sstream>

#include "foundation/csv_writer.h"
#include "foundation/text.h"
#include "normalize/external_url.h"
#include "web/views/job_view.h"
#include "web/views/page_view.h"

namespace bw::web {

namespace {

// The label serves as the noun after the number, and only the offer stage takes a plural "s": two
// give "2 offers", while other stages read the same for any count.
std::string funnel_word(const ApplicationStageInfo& stage, std::size_t count) {
  std::string word = to_lower_ascii(stage.label);
  if (std::string_view(stage.value) == STAGE_OFFER && count != 1) word += "s";
  return std::to_string(count) + " " + word;
}

// Looks through the whole history, not just the current stage, so an application that was
// interviewing and is now rejected still counts as having reached interviewing. The applied stage
// needs no entry in the history.
bool reached(const Application& application, std::string_view stage) {
  if (stage == STAGE_APPLIED) return true;
  for (const auto& change : application.history) {
    if (change.stage == stage) return true;
  }
  return false;
}

// Positive for a past date, zero for today and negative for a later one, which is the sign
// days_ago_text expects. A date that does not parse gives nothing, and the callers then leave out
// the relative wording.
std::optional<int> days_since(const std::string& date, CalendarDate today) {
  const auto parsed = parse_calendar_date(date);
  if (!parsed) return std::nullopt;
  return days_between(*parsed, today);
}

// Case is folded before the split, so the words can be compared directly with other casefolded
// text. Extraction skips runs of whitespace, so an empty or blank text gives no words.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(casefold(text));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The stages as options, the current one selected.
mustache::data stage_options(const std::string& selected, bool with_all,
                             const std::map<std::string, std::size_t>* counts) {
  mustache::data options{mustache::data::type::list};
  // The empty value is the same one that stage_filter uses for no filter, so this option is
  // selected exactly when no stage has been chosen.
  if (with_all) {
    mustache::data all{mustache::data::type::object};
    all.set("value", std::string());
    all.set("label", std::string("Every stage"));
    all.set("selected", selected.empty());
    options.push_back(all);
  }
  for (const auto& stage : application_stages()) {
    mustache::data option{mustache::data::type::object};
    option.set("value", std::string(stage.value));
    std::string label = stage.label;
    // Counts are given for the page's filter only; the options in a row pass null and keep the
    // plain label. A stage missing from the map is shown as "(0)".
    if (counts) {
      const auto found = counts->find(stage.value);
      label += " (" + std::to_string(found == counts->end() ? 0 : found->second) + ")";
    }
    option.set("label", label);
    option.set("selected", selected == stage.value);
    options.push_back(option);
  }
  return options;
}

mustache::data history_view(const Application& application) {
  mustache::data history{mustache::data::type::list};
  for (const auto& change : application.history) {
    mustache::data entry{mustache::data::type::object};
    entry.set("date", change.date);
    entry.set("label", application_stage_label(change.stage));
    if (!change.note.empty()) entry.set("note", change.note);
    history.push_back(entry);
  }
  return history;
}

// Builds one row. Optional values are set only when present, so the template can leave out their
// markup.
mustache::data item_view(const Application& a, const ApplicationsPageInput& input) {
  mustache::data item{mustache::data::type::object};
  item.set("id", std::to_string(a.id));
  item.set("title", a.title);
  item.set("company", a.company);
  if (a.location) item.set("location", *a.location);
  if (a.salary) item.set("salary", *a.salary);
  // The link is set only when safe_external_url returns an address; otherwise the row has no url
  // key at all.
  if (const auto url = safe_external_url(a.url)) item.set("url", *url);
  const auto job = input.job_ids.find(a.id);
  if (job != input.job_ids.end()) item.set("job_href", "/job/" + std::to_string(job->second));
  item.set("stage", a.stage);
  item.set("stage_label", application_stage_label(a.stage));
  item.set("applied_on", a.applied_on);
  if (const auto days = days_since(a.applied_on, input.today)) item.set("applied_ago", days_ago_text(*days));
  item.set("changed_on", a.stage_changed_on);
  if (const auto days = days_since(a.stage_changed_on, input.today)) item.set("changed_ago", days_ago_text(*days));
  // A history with a single entry counts as unchanged; it takes a second entry for the application
  // to have moved.
  item.set("changed", a.history.size() > 1);
  if (a.next_step_on) {
    mustache::data next{mustache::data::type::object};
    next.set("date", *a.next_step_on);
    const auto days = days_since(*a.next_step_on, input.today);
    if (days) next.set("when", days_ago_text(*days));
    // Due covers today and days already past: a step two days ago gives 2 and is due, one in two
    // days gives -2 and is not. An unreadable date is still shown, but without the relative text
    // and never as due.
    next.set("due", days && *days >= 0);
    item.set("next_step", next);
    item.set("next_step_on", *a.next_step_on);
  }
  item.set("notes", a.notes);
  item.set("has_notes", !a.notes.empty());
  item.set("history", history_view(a));
  mustache::data moves{mustache::data::type::list};
  int key = 0;
  for (const auto& stage : application_stages()) {
    // Counted before the current stage is skipped, so each stage keeps its number whichever stage
    // the application is in: from the second stage the keys offered are 1, 3, 4 and so on.
    ++key;
    if (a.stage == stage.value) continue;
    mustache::data move{mustache::data::type::object};
    move.set("value", std::string(stage.value));
    move.set("label", std::string(stage.label));
    move.set("key", std::to_string(key));
    moves.push_back(move);
  }
  item.set("moves", moves);
  item.set("stage_options", stage_options(a.stage, false, nullptr));
  return item;
}

}  // namespace

// The cases for one day either way must come before the general ones, or the text would read "in 1
// days" or "1 days ago".
std::string days_ago_text(int days) {
  if (days == 0) return "today";
  if (days == 1) return "yesterday";
  if (days == -1) return "tomorrow";
  if (days < 0) return "in " + std::to_string(-days) + " days";
  return std::to_string(days) + " days ago";
}

// One application is counted under each stage it reached, so the numbers overlap and can add up to
// more than the number of applications.
std::string application_funnel_text(const std::vector<Application>& applications) {
  if (applications.empty()) return "No applications yet.";
  std::string text;
  for (const auto& stage : application_stages()) {
    std::size_t count = 0;
    for (const auto& a : applications) count += reached(a, stage.value) ? 1 : 0;
    if (count == 0) continue;
    if (!text.empty()) text += " \u00b7 ";
    text += funnel_word(stage, count);
  }
  return text;
}

// The words may appear in any order and in different fields, and each may be just part of a longer
// word: "eng ber" finds an engineer job in Berlin. A blank query matches everything.
bool application_matches(const Application& application, const std::string& query) {
  const auto wanted = words_of(query);
  if (wanted.empty()) return true;
  // The line breaks keep the fields apart. A query word holds no whitespace, so it cannot match
  // across the end of one field and the start of the next.
  const std::string haystack = casefold(application.title + "\n" + application.company + "\n" +
                                        application.location.value_or("") + "\n" + application.notes);
  for (const auto& word : wanted) {
    if (haystack.find(word) == std::string::npos) return false;
  }
  return true;
}

mustache::data applications_page_view(const ApplicationsPageInput& input) {
  mustache::data view = page_view("Applications", "applications", {"applications.js"}, {"applications.css"});
  const auto& all = input.list.applications;
  // The funnel and has_applications use the whole list, whatever the filters, so the page can tell
  // having no applications from having none that match.
  view.set("funnel", application_funnel_text(all));
  view.set("unreadable", input.list.unreadable);
  if (!input.set_aside_names.empty()) {
    mustache::data names{mustache::data::type::list};
    for (const auto& name : input.set_aside_names) names.push_back(name);
    view.set("set_aside", names);
  }
  if (input.error) view.set("error", *input.error);
  view.set("query", input.query);
  view.set("stage_filter", input.stage_filter);
  view.set("filtered", !input.query.empty() || !input.stage_filter.empty());
  view.set("today", format_calendar_date(input.today));
  view.set("has_applications", !all.empty());

  // Counted after the search but before the stage filter, so each option tells how many rows
  // choosing it would list. If a search finds three applied and one offer, both counts stay even
  // while only offers are shown.
  std::map<std::string, std::size_t> counts;
  // These point into input.list, which must stay unchanged until the groups are built.
  std::vector<const Application*> shown;
  for (const auto& a : all) {
    if (!application_matches(a, input.query)) continue;
    ++counts[a.stage];
    if (input.stage_filter.empty() || input.stage_filter == a.stage) shown.push_back(&a);
  }
  view.set("stage_filter_options", stage_options(input.stage_filter, true, &counts));
  view.set("shown_count", std::to_string(shown.size()));
  view.set("nothing_shown", !all.empty() && shown.empty());

  mustache::data groups{mustache::data::type::list};
  // Groups follow the stage order, and the rows inside a group keep the order of the list. A stage
  // with no rows gets no group.
  for (const auto& stage : application_stages()) {
    mustache::data items{mustache::data::type::list};
    std::size_t count = 0;
    for (const Application* a : shown) {
      if (a->stage != stage.value) continue;
      items.push_back(item_view(*a, input));
      ++count;
    }
    if (count == 0) continue;
    mustache::data group{mustache::data::type::object};
    group.set("value", std::string(stage.value));
    group.set("label", std::string(stage.label));
    group.set("count", std::to_string(count));
    group.set("items", items);
    groups.push_back(group);
  }
  view.set("groups", groups);

  if (input.done) {
    // Searches the whole list rather than the shown rows, so the message still appears when the
    // move has taken the application out of the current filter.
    for (const auto& a : all) {
      if (a.id != input.done->application_id || a.history.size() < 2) continue;
      // Only the latest change is offered for taking back. If another change has followed the one
      // named in done, the ids differ and no message is set.
      if (a.history.back().id != input.done->change_id) break;
      mustache::data done{mustache::data::type::object};
      done.set("id", std::to_string(a.id));
      done.set("change_id", std::to_string(a.history.back().id));
      done.set("text", "Moved \u201c" + a.title + "\u201d to " + application_stage_label(a.stage) + ".");
      view.set("done", done);
    }
  }
  return view;
}

// Unlike item_view, this sets notes only when there are some, and has no separate has_notes flag.
mustache::data application_summary_view(const Application& application, CalendarDate today) {
  mustache::data view{mustache::data::type::object};
  view.set("id", std::to_string(application.id));
  view.set("stage_label", application_stage_label(application.stage));
  view.set("applied_on", application.applied_on);
  if (const auto days = days_since(application.applied_on, today)) view.set("applied_ago", days_ago_text(*days));
  if (application.next_step_on) view.set("next_step_on", *application.next_step_on);
  if (!application.notes.empty()) view.set("notes", application.notes);
  view.set("history", history_view(application));
  return view;
}

// One row per application, in the order given, with cells in the same order as the header. A
// missing optional value becomes an empty cell so that later columns stay in place.
std::string applications_csv(const std::vector<Application>& applications) {
  CsvWriter csv;
  csv.row({"Company", "Title", "Location", "Salary", "Posting URL", "Source", "Posting ID", "Stage", "Applied on",
           "Last change on", "Next step on", "Notes", "Stage history"});
  for (const auto& a : applications) {
    std::string history;
    for (const auto& change : a.history) {
      // The whole history goes into one cell, one change per line, as date and label followed by
      // ": " and the note if there is one.
      if (!history.empty()) history += "\n";
      history += change.date + " " + application_stage_label(change.stage);
      if (!change.note.empty()) history += ": " + change.note;
    }
    csv.row({a.company, a.title, a.location.value_or(""), a.salary.value_or(""), a.url, a.source, a.source_job_id,
             application_stage_label(a.stage), a.applied_on, a.stage_changed_on, a.next_step_on.value_or(""), a.notes,
             history});
  }
  return csv.text();
}

std::string decided_jobs_csv(const std::vector<DecidedJob>& jobs) {
  CsvWriter csv;
  csv.row({"Company", "Title", "Location", "Salary", "Posting URL", "Source", "Posting ID", "Decision", "Decided at",
           "Score", "Recommendation"});
  for (const auto& row : jobs) {
    const Job& job = row.job;
    const Evaluation& evaluation = row.evaluation;
    csv.row({job.company, job.title, job.location.value_or(""), job.salary.value_or(""), job.url, job.source,
             job.source_job_id, decision_label(evaluation.user_decision),
             evaluation.decided_at ? format_utc_iso(*evaluation.decided_at) : std::string(),
             evaluation.score ? std::to_string(*evaluation.score) : std::string(),
             recommendation_label(evaluation.ai_recommendation)});
  }
  return csv.text();
}

}  // namespace bw::web
