/*
 * Finds job titles in a resume's text, either by fixed rules or by asking an AI model. The rule
 * path cuts the text into normalized lines, makes three passes over them that add scored
 * candidates to a CandidateTable, then ranks the candidates and drops a title that a longer,
 * already kept one starts with. The AI path builds a prompt and a JSON schema, calls generate_json
 * and filters the returned strings. Both paths rely on clean_title to decide what may be a title
 * and on title_matching_key to decide when two are the same. The patterns match without checking
 * UTF-8, so normalize has to run on raw text first.
 */
#include "ai/title_suggestions.h"

// Has to come before the include: pcre2.h uses it to map the plain pcre2_ names to the 8-bit
// library, which takes UTF-8 as bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "ai/ai_provider.h"
#include "filters/locations.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace bw {

namespace {

// One compiled PCRE2 pattern (UTF, Unicode classes), matched on valid UTF-8.
class Pattern {
 public:
  explicit Pattern(const char* pattern, bool caseless = false) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UCP makes \s, \d and \b follow Unicode properties, so a no-break space counts as
    // whitespace too. PCRE2_UTF makes a class such as [-–—] match whole characters instead of
    // single bytes.
    const uint32_t options = PCRE2_UTF | PCRE2_UCP | (caseless ? PCRE2_CASELESS : 0u);
    code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
    // A pattern that does not compile is a programming error. It shows when the pattern is first
    // used, not at startup, because the patterns are function-local statics.
    if (!code_) throw std::logic_error(std::string("bad pattern: ") + pattern);
    // The result can be ignored: without JIT support pcre2_match falls back to the interpreter,
    // which is slower but gives the same kind of answer.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Pattern() { pcre2_code_free(code_); }
  // Each object owns its compiled code and frees it in the destructor, so a copy would free it
  // twice.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Start and end of the whole match and of group 1 (npos when unset).
  struct Match {
    // Offsets count bytes, not characters, and fit substr directly.
    std::size_t start = 0, end = 0, group_start = std::string::npos, group_end = std::string::npos;
  };
  // Searches from a byte offset but hands PCRE2 the whole subject, so ^ still means the start of
  // the text and \b and lookbehinds see what precedes the offset. The subject must be valid UTF-8
  // and the offset must be at a character boundary, because PCRE2_NO_UTF_CHECK turns the library's
  // own check off. On failure the Match is left as it was.
  bool find(std::string_view subject, std::size_t from, Match& match) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                               PCRE2_NO_UTF_CHECK, data, nullptr);
    // The count is one more than the highest group that was set. Negative values cover both no
    // match and matching errors, so an error reads as not found.
    if (rc > 0) {
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
      match.start = ovector[0];
      match.end = ovector[1];
      // The group fields are written only when group 1 took part, so a caller that reads them
      // should pass a fresh Match.
      if (rc > 1 && ovector[2] != PCRE2_UNSET) {
        match.group_start = ovector[2];
        match.group_end = ovector[3];
      }
    }
    pcre2_match_data_free(data);
    return rc > 0;
  }
  bool contains(std::string_view subject) const {
    Match match;
    return find(subject, 0, match);
  }
  // The replacement is inserted literally, with no $1 or similar. Text between matches is copied
  // unchanged, and an empty match moves on by one character so that the loop ends.
  std::string replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    std::size_t at = 0;
    Match match;
    while (at <= subject.size() && find(subject, at, match)) {
      out.append(subject.substr(at, match.start - at));
      out.append(replacement);
      if (match.end == match.start) {
        if (match.end >= subject.size()) {
          at = subject.size() + 1;
          break;
        }
        // Step over one whole character after an empty match.
        std::size_t next = match.end + 1;
        while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
        out.append(subject.substr(match.end, next - match.end));
        at = next;
      } else {
        at = match.end;
      }
    }
    if (at < subject.size()) out.append(subject.substr(at));
    return out;
  }

 private:
  pcre2_code* code_ = nullptr;
};

// Matches a whole line made of a label, a colon and a value, with the value in group 1. "Target
// Roles: Data Analyst, BI Developer" gives "Data Analyst, BI Developer". The lazy group leaves
// trailing whitespace outside it.
const Pattern& target_field_re() {
  static const Pattern p(
      R"(^\s*(?:target\s+(?:roles?|positions?|jobs?|titles?)|desired\s+(?:roles?|positions?|jobs?|titles?|career)|career\s+(?:preferences?|goals?)|roles?\s+(?:of\s+interest|sought)|positions?\s+(?:of\s+interest|sought))\s*:\s*(.+?)\s*$)",
      true);
  return p;
}
// A year from 1900 to 2099, with the rest of the range when a year, "present" or "current" follows
// the dash directly. "2019 - Present" is one match; in "Jan 2019 - Mar 2021" the two years match
// separately and the months stay behind.
const Pattern& date_re() {
  static const Pattern p(R"(\b(?:19|20)\d{2}\b(?:\s*[-–—]\s*(?:19|20)\d{2}|\s*[-–—]\s*(?:present|current))?)", true);
  return p;
}
// Whitespace is required on both sides, so the hyphen in "Front-End Developer" does not split the
// title.
const Pattern& separator_re() {
  static const Pattern p(R"(\s+(?:\||—|–|-|•|·)\s+)");
  return p;
}
// A number counts as a bullet only with a dot or parenthesis and a space after it: "2) Analyst"
// loses its marker, while "3D Artist" stays whole.
const Pattern& bullet_re() {
  static const Pattern p(R"(^\s*(?:[-*•●▪◦‣]\s+|\d+[.)]\s+))");
  return p;
}
// Anchored at both ends, so "Experience:" is a heading but "Experience Designer" is not.
const Pattern& section_re() {
  static const Pattern p(
      R"(^\s*(?:professional\s+experience|professional\s+history|work\s+experience|employment\s+history|career\s+history|experience|career\s+preferences?|desired\s+roles?|target\s+roles?)\s*:?\s*$)",
      true);
  return p;
}
const Pattern& whitespace_re() {
  static const Pattern p(R"(\s+)");
  return p;
}
const Pattern& role_split_re() {
  static const Pattern p(R"(\s*[,;]\s*)");
  return p;
}
// The lookahead requires a capital after the space, so "Data Analyst. Open to remote work" is cut
// after "Analyst" while the dot in "Node.js" is left alone.
const Pattern& sentence_end_re() {
  static const Pattern p(R"(\.(?=\s+\p{Lu}))");
  return p;
}
const Pattern& letter_re() {
  static const Pattern p(R"(\p{L})");
  return p;
}
const Pattern& lower_start_re() {
  static const Pattern p(R"(^\p{Ll})");
  return p;
}

const Pattern& lower_letter_re() {
  static const Pattern p(R"(\p{Ll})");
  return p;
}
const Pattern& two_letters_re() {
  static const Pattern p(R"(\p{L}.*\p{L})");
  return p;
}
// Numbers that belong to a title: "Level 3", "Grade 7", "L5", "E6", "3D
// Artist", "Engineer 2" (roman numerals, "Engineer II", hold no digits).
const Pattern& title_number_re() {
  // The last alternative takes a single digit at the very end, after a letter and a space.
  // "Engineer 2" loses its number, but "Engineer 12" keeps it and so still counts as holding
  // digits in cannot_be_title.
  static const Pattern p(R"(\b(?:(?:level|grade|band|tier|step)\s+\d{1,2}|[lepgm]\d{1,2}|[23]d)\b|(?<=\p{L})\s+[1-9]$)",
                         true);
  return p;
}
const Pattern& degree_re() {
  // "Master" alone is not enough: "Master of Science" and "Masters" match, while "Master
  // Electrician" can still be a title.
  static const Pattern p(
      R"(^(?:b\.?sc|b\.?s|b\.?a|m\.?sc|m\.?s|m\.?a|mba|ph\.?d|bachelor|master'?s|master\s+of|doctor\s+of|associate\s+of|diploma)\b)",
      true);
  return p;
}
const Pattern& digit_re() {
  static const Pattern p(R"(\d)");
  return p;
}
// The company after a title in "Title at Company".
const Pattern& at_company_re() {
  static const Pattern p(R"(\s+(?:at|@)\s+\S)");
  return p;
}

// These strings leave the file in the reasons of each TitleCandidate, so changing the wording
// changes the output.
const char* const EXPLICIT_REASON = "explicit target role from resume";
const char* const EMPLOYMENT_REASON = "structured employment entry";
const char* const BEFORE_COMPANY_REASON = "title appears before company/date information";
const char* const NEAR_DATES_REASON = "near employment dates";

// Drops NUL bytes, sanitizes, and only then collapses whitespace, because the pattern may run only
// on valid UTF-8. "Data\t\tAnalyst " becomes "Data Analyst".
std::string normalize(std::string_view text) {
  std::string without_nul;
  without_nul.reserve(text.size());
  for (char c : text)
    if (c != '\0') without_nul += c;
  return trim_unicode(whitespace_re().replace_all(sanitize_utf8(without_nul), " "));
}

// Removes one marker only: "- 1. Analyst" becomes "1. Analyst".
std::string strip_bullet(std::string_view text) {
  Pattern::Match match;
  if (!bullet_re().find(text, 0, match)) return trim_unicode(text);
  return trim_unicode(text.substr(match.end));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  for (auto& word : split(normalize(text), ' '))
    if (!word.empty()) words.push_back(word);
  return words;
}

// Strips the edge characters a title never starts or ends with.
std::string strip_edges(const std::string& text) {
  static const std::vector<std::string> edges = {
      " ", "\t", "\r", "\n", ",", ";", ":", "|", "-", "\xE2\x80\xA2", "\xC2\xB7", "\xE2\x80\x94", "\xE2\x80\x93"};
  std::size_t begin = 0, end = text.size();
  // Goes round again until a full pass removes nothing, since taking off one edge can expose
  // another: "- | Analyst," ends as "Analyst". The size test is repeated before the back is cut
  // because the front may just have shrunk the range.
  for (bool changed = true; changed && begin < end;) {
    changed = false;
    for (const auto& edge : edges) {
      if (end - begin >= edge.size() && text.compare(begin, edge.size(), edge) == 0) {
        begin += edge.size();
        changed = true;
      }
      if (end - begin >= edge.size() && text.compare(end - edge.size(), edge.size(), edge) == 0) {
        end -= edge.size();
        changed = true;
      }
    }
  }
  return text.substr(begin, end - begin);
}

// Treats CRLF as one break, and also breaks at vertical tabs, form feeds and the Unicode line and
// paragraph separators. The last line is added even when empty, so the result has at least one
// element.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      lines.push_back(std::move(line));
      line.clear();
      // The separator takes three bytes in UTF-8: two are skipped here and the third by the loop's
      // own increment.
      i += 2;
    } else {
      line += c;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

// Lines of a resume that are never titles, whatever their place: a heading
// in capitals ("EDUCATION"), a place ("New York, NY"), a sentence (more
// than eight words, or numbers other than a title's own), a degree.
bool cannot_be_title(const std::string& title) {
  // Two letters are needed before missing lowercase counts as a heading. An all-capitals title
  // such as "CTO" can still come from a target field, since that pass does not apply these rules.
  if (!lower_letter_re().contains(title) && two_letters_re().contains(title)) return true;
  if (words_of(title).size() > 8 || degree_re().contains(title)) return true;
  // A title's own numbers are taken out first, and any digit left over rejects the line. "Engineer
  // Level 3" passes; "Managed 12 engineers" does not.
  if (digit_re().contains(title_number_re().replace_all(title, ""))) return true;
  // The text counts as a place only when every resolved location has a country code. The test for
  // empty matters, because all_of is true for an empty list.
  const std::vector<ResolvedLocation> places = _resolve_location(title);
  return !places.empty() && std::all_of(places.begin(), places.end(),
                                        [](const ResolvedLocation& place) { return place.country_code.has_value(); });
}

// What the passes have found out about one title: the spelling seen first, the sum of its scores,
// and its reasons without repeats.
struct Entry {
  std::string title;
  double score = 0.0;
  std::set<std::string> reasons;
};

// Merges findings by title_matching_key, so "Front-End Developer" and "front end developer" share
// one entry. Scores add up: a title named as a target (100) and found in one dated entry (70)
// reaches 170.
class CandidateTable {
 public:
  // Structural findings (dated entries and the lines near them) are also
  // held to the rules of cannot_be_title.
  void add(std::string_view raw, double score, std::initializer_list<const char*> reasons, bool structural = false) {
    const std::string title = clean_title(raw);
    if (title.empty() || (structural && cannot_be_title(title))) return;
    const std::string key = title_matching_key(title);
    // The key keeps only a-z and 0-9, so a title with none of these after case folding cannot be
    // stored.
    if (key.empty()) return;
    auto [it, inserted] = entries_.try_emplace(key);
    if (inserted) it->second.title = title;
    it->second.score += score;
    for (const char* reason : reasons) it->second.reasons.insert(reason);
  }
  const std::map<std::string, Entry>& entries() const { return entries_; }

 private:
  std::map<std::string, Entry> entries_;
};

// Takes the part after the last separator: "Acme | Berlin | Data Analyst" gives "Data Analyst". A
// line without a separator comes back whole.
std::string text_after_last_separator(const std::string& line) {
  std::size_t from = 0, last_end = std::string::npos;
  Pattern::Match match;
  while (from <= line.size() && separator_re().find(line, from, match)) {
    last_end = match.end;
    from = match.end > match.start ? match.end : match.end + 1;
  }
  return last_end == std::string::npos ? line : line.substr(last_end);
}

}  // namespace

// Reduces a title to lowercase ASCII letters and digits with single spaces: "Sr. Front-End
// Engineer" becomes "sr front end engineer". A space is held back until the next kept character,
// so none appears at either end.
std::string title_matching_key(std::string_view title) {
  const std::string folded = casefold(sanitize_utf8(title));
  std::string key;
  bool pending_space = false;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending_space && !key.empty()) key += ' ';
      pending_space = false;
      key += c;
    } else {
      pending_space = true;
    }
  }
  return key;
}

// Returns the cleaned title, or an empty string when the text cannot be one: over 10 words or 100
// characters, containing a year, ending like a sentence, or without a letter. Edges are stripped
// before these tests, so a trailing comma or dash does no harm.
std::string clean_title(std::string_view text) {
  const std::string title = strip_edges(normalize(text));
  if (title.empty()) return {};
  if (words_of(title).size() > 10) return {};
  if (count_characters(title) > 100) return {};
  if (date_re().contains(title)) return {};
  const char last = title.back();
  if (last == '.' || last == '!' || last == '?') return {};
  if (!letter_re().contains(title)) return {};
  return title;
}

// Splits a target field at commas and semicolons, and cuts each piece where a new sentence starts.
// Pieces keep their order, and duplicates are left for the caller to merge.
std::vector<std::string> split_role_list(std::string_view text) {
  const std::string list = normalize(text);
  std::vector<std::string> pieces;
  std::size_t from = 0;
  Pattern::Match match;
  while (from <= list.size() && role_split_re().find(list, from, match)) {
    pieces.push_back(list.substr(from, match.start - from));
    from = match.end > match.start ? match.end : match.end + 1;
  }
  if (from <= list.size()) pieces.push_back(list.substr(from));

  std::vector<std::string> titles;
  for (auto& piece : pieces) {
    // Two delimiters in a row, or one at either end, leave an empty piece.
    if (piece.empty()) continue;
    Pattern::Match sentence_end;
    if (sentence_end_re().find(piece, 0, sentence_end)) piece = piece.substr(0, sentence_end.start);
    const std::string title = clean_title(piece);
    // A lowercase start marks running text: in "Data Analyst, or similar" only the first piece is
    // kept.
    if (title.empty() || lower_start_re().contains(title)) continue;
    titles.push_back(title);
  }
  return titles;
}

// Returns candidates best first. One title can score in several passes and from several jobs, so
// repeated evidence lifts it above a single mention.
std::vector<TitleCandidate> extract_title_candidates(std::string_view resume_text) {
  std::vector<std::string> lines;
  for (const auto& raw : split_lines(resume_text)) {
    std::string line = normalize(raw);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  CandidateTable table;

  // First pass: titles the person names as a goal. At 100 points one mention outweighs one dated
  // entry.
  for (const auto& line : lines) {
    Pattern::Match match;
    if (!target_field_re().find(line, 0, match) || match.group_start == std::string::npos) continue;
    for (const auto& title : split_role_list(line.substr(match.group_start, match.group_end - match.group_start)))
      table.add(title, 100.0, {EXPLICIT_REASON});
  }

  for (const auto& line : lines) {
    if (!date_re().contains(line)) continue;
    // The dates go first so that they cannot end up in the title: "Data Analyst | Acme | 2019 -
    // 2021" becomes "Data Analyst | Acme |", and the first separator then ends the title.
    const std::string rest = normalize(date_re().replace_all(line, ""));
    Pattern::Match separator;
    if (separator_re().find(rest, 0, separator)) {
      table.add(trim_unicode(rest.substr(0, separator.start)), 70.0, {EMPLOYMENT_REASON, BEFORE_COMPANY_REASON}, true);
      continue;
    }
    // "Title, Company (dates)" and "Title at Company (dates)"; in "Company,
    // dates" nothing but the dates follows the comma.
    const std::size_t comma = std::min(rest.find(','), rest.size());
    std::string title = rest.substr(0, comma);
    Pattern::Match at;
    if (at_company_re().find(title, 0, at)) {
      title = title.substr(0, at.start);
    } else if (comma == rest.size() || !letter_re().contains(rest.substr(comma))) {
      // With neither "at" nor letters after a comma, the line may name just the employer. "Acme,
      // 2019 - 2021" leaves "Acme," and is passed over here; the next pass looks for the title
      // above it.
      continue;
    }
    table.add(trim_unicode(title), 70.0, {EMPLOYMENT_REASON, BEFORE_COMPANY_REASON}, true);
  }

  // Third pass: for a date line, looks at the line above and then the one above that, for layouts
  // with the title on its own line. "Data Analyst" right above "Acme, 2019 - 2021" earns 45
  // points, one line further up 40.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!date_re().contains(lines[i])) continue;
    const double scores[] = {45.0, 40.0};
    // The bound on i keeps i - distance from wrapping below zero at the top of the resume.
    for (std::size_t distance = 1; distance <= 2 && distance <= i; ++distance) {
      const std::string looked_at = normalize(strip_bullet(lines[i - distance]));
      if (looked_at.empty() || section_re().contains(looked_at) || date_re().contains(looked_at)) continue;
      const std::string title = clean_title(text_after_last_separator(looked_at));
      // add makes the same check but reports nothing back. Testing here lets a rejected line pass
      // the search on to the next one instead of reaching the break.
      if (title.empty() || cannot_be_title(title)) continue;
      table.add(title, scores[distance - 1], {NEAR_DATES_REASON}, true);
      break;
    }
  }

  // Holds the word count and folded title beside the candidate, so the sort does not work them out
  // again at each comparison.
  struct Ranked {
    TitleCandidate candidate;
    std::size_t words;
    std::string folded;
  };
  std::vector<Ranked> ranked;
  for (const auto& [key, entry] : table.entries()) {
    TitleCandidate candidate{entry.title, entry.score, {entry.reasons.begin(), entry.reasons.end()}};
    ranked.push_back({std::move(candidate), words_of(entry.title).size(), casefold(entry.title)});
  }
  // Higher score first, then more words, then alphabetical order. With equal scores the longer
  // title comes first, which the filter below needs in order to hide its shorter form.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.candidate.score != b.candidate.score) return a.candidate.score > b.candidate.score;
    if (a.words != b.words) return a.words > b.words;
    return a.folded < b.folded;
  });

  std::vector<TitleCandidate> kept;
  std::vector<std::string> kept_folded;
  for (auto& entry : ranked) {
    // Hides a title when a kept one continues it after a comma or space: "Data Analyst" goes if
    // "Data Analyst, Risk" ranked higher. If the short one ranked higher, both stay. The size
    // comparison comes first because it makes the index that follows valid.
    const bool hidden = std::any_of(kept_folded.begin(), kept_folded.end(), [&](const std::string& longer) {
      return longer.size() > entry.folded.size() && longer.compare(0, entry.folded.size(), entry.folded) == 0 &&
             (longer[entry.folded.size()] == ',' || longer[entry.folded.size()] == ' ');
    });
    if (hidden) continue;
    kept_folded.push_back(entry.folded);
    kept.push_back(std::move(entry.candidate));
  }
  return kept;
}

// The rule-based suggestions: the first titles of the ranking, up to limit. A blank resume or a
// limit of zero or less gives an empty list.
std::vector<std::string> suggest_job_titles(std::string_view resume_text, int limit) {
  if (limit <= 0 || trim_unicode(resume_text).empty()) return {};
  std::vector<std::string> titles;
  for (auto& candidate : extract_title_candidates(resume_text)) {
    if (static_cast<int>(titles.size()) >= limit) break;
    titles.push_back(std::move(candidate.title));
  }
  return titles;
}

std::string title_suggestion_prompt(int limit, const std::vector<std::string>& current_titles,
                                    std::string_view resume_text) {
  // A placeholder is filled only if its exact text, braces included, is a key in values below;
  // otherwise it stays in the prompt as written. The raw string ends at the first parenthesis
  // followed directly by a double quote, so the wording must not contain that pair.
  static const std::string TEMPLATE = R"(
You are helping a person configure Brindlewick, a job-search application.

Your task is to suggest up to {limit} job titles that are realistic,
useful search terms for this person's next job search.

The resume is the primary source of truth.

WHAT MAKES A GOOD SUGGESTION

A good suggestion is:
- a real job title commonly used by employers,
- consistent with the person's demonstrated experience,
- appropriate for the person's demonstrated seniority,
- closely related to the work they have actually performed,
- and useful as a search term on job boards.

Use the person's career history to identify the strongest job-title
options, not just the exact titles that appear in the resume.

You may suggest:
- common market equivalents of past titles,
- alternate titles employers commonly use for substantially similar work,
- and closely related titles when the resume demonstrates the relevant
  responsibilities and experience.

You must NOT suggest:
- roles that require experience the resume does not demonstrate,
- materially more senior roles than the person's demonstrated level,
- executive titles without clear executive-level responsibility,
- management titles without evidence of people-management responsibility,
- specialized roles based only on exposure to a technology, industry, or topic,
- career pivots that would require substantial new qualifications,
- or titles that are merely adjacent because they sound plausible.

SENIORITY

Treat seniority conservatively.

Do not promote the person to a higher level merely because a higher-level
title is related to their work.

For example, experience as an individual contributor does not by itself
justify suggesting Director, VP, Head of, or C-level titles.

Likewise, experience managing projects, customers, or technical work does
not automatically mean the person has people-management experience.

TITLE QUALITY

Prefer:
- specific, recognizable job titles,
- titles commonly used in current job postings,
- titles that reflect the person's actual function and level,
- and titles that broaden the search usefully without becoming generic.

Avoid:
- vague titles such as "Manager", "Director", or "Professional" by
  themselves,
- awkward combinations of multiple roles,
- titles that are simply reworded duplicates,
- internal/company-specific titles that are unlikely to be useful
  search terms,
- and titles that add qualifications not supported by the resume.

CURRENT TITLES

The user already has these job titles configured:

{current_titles}

Do not return a title that is already in the user's list.
Do not return trivial variations of an existing title merely to fill the list.

IMPORTANT

- Base every suggestion on evidence in the resume.
- Do not invent experience, credentials, certifications, industries,
  responsibilities, or management scope.
- Do not infer expertise merely because a technology, product, or topic
  appears somewhere in the resume.
- Do not suggest a role solely because it is a common career progression.
- When choosing between a safer well-supported title and a more ambitious
  title, choose the safer well-supported title.
- Prefer a smaller set of strong suggestions over weak suggestions used
  to fill the requested limit.
- Rank the strongest and most broadly useful search titles first.
- Return only actual job-search titles.
- Do not return employers, locations, departments, skills, explanations,
  rationale, commentary, or advice.
- Avoid duplicates and near-duplicates.
- Return no more than {limit} titles.

RESUME

{resume_text}
)";
  std::vector<std::string> listed;
  for (const auto& title : current_titles) {
    std::string trimmed = trim_unicode(title);
    if (trimmed.empty()) continue;
    listed.push_back("- " + trimmed);
    // Blank titles are skipped before counting, so the cap of 20 applies to titles actually
    // listed.
    if (listed.size() == 20) break;
  }
  const std::string current = listed.empty() ? "(No job titles have been entered yet.)" : join(listed, "\n");
  const std::map<std::string, std::string> values = {
      {"{limit}", std::to_string(limit)}, {"{current_titles}", current}, {"{resume_text}", std::string(resume_text)}};
  // One pass over the template, so braces inside the filled-in texts stay as they are.
  std::string prompt;
  std::size_t at = 0;
  while (at < TEMPLATE.size()) {
    const std::size_t open = TEMPLATE.find('{', at);
    if (open == std::string::npos) break;
    const std::size_t close = TEMPLATE.find('}', open);
    const auto value = close == std::string::npos ? values.end() : values.find(TEMPLATE.substr(open, close - open + 1));
    prompt.append(TEMPLATE, at, open - at);
    // Not a known placeholder: only the brace is copied and the scan resumes right after it, so a
    // real placeholder further on is still found.
    if (value == values.end()) {
      prompt += '{';
      at = open + 1;
    } else {
      prompt += value->second;
      at = close + 1;
    }
  }
  // Adds what follows the last placeholder, or the whole template if it had none.
  prompt.append(TEMPLATE, at, std::string::npos);
  return prompt;
}

// Describes an object with a single job_titles array. The length limit of 100 agrees with
// clean_title, which checks it again on the answer.
ordered_json title_suggestion_schema(int limit) {
  ordered_json items = {{"type", "string"}, {"minLength", 1}, {"maxLength", 100}};
  ordered_json titles = {{"type", "array"}, {"items", items}, {"maxItems", limit}};
  return ordered_json{{"type", "object"},
                      {"properties", {{"job_titles", titles}}},
                      {"required", ordered_json::array({"job_titles"})},
                      {"additionalProperties", false}};
}

// An empty optional means that AI is not configured, which a caller can tell from an empty list,
// meaning no titles. An answer of the wrong shape throws UserError. Blank input returns before the
// configuration is read.
std::optional<std::vector<std::string>> suggest_job_titles_with_ai(std::string_view resume_text,
                                                                   const std::vector<std::string>& current_titles,
                                                                   int limit) {
  if (trim_unicode(resume_text).empty() || limit <= 0) return std::vector<std::string>{};
  const ordered_json config = get_ai_config();
  const auto configured = config.find("configured");
  if (configured == config.end() || !configured->is_boolean() || !configured->get<bool>()) return std::nullopt;
  // Limits above the maximum are lowered before use, so the prompt, the schema and the loop below
  // work with the same number.
  limit = std::clamp(limit, 1, MAX_AI_TITLE_SUGGESTIONS);
  const ordered_json answer = generate_json(title_suggestion_prompt(limit, current_titles, resume_text),
                                            title_suggestion_schema(limit), "job_title_suggestions");
  const char* const invalid = "AI returned invalid job-title suggestions.";
  if (!answer.is_object()) throw UserError(invalid, ErrorKind::internal);
  const auto found = answer.find("job_titles");
  // An object without job_titles counts as no suggestions, whereas one whose job_titles is not an
  // array is an error.
  if (found == answer.end()) return std::vector<std::string>{};
  if (!found->is_array()) throw UserError(invalid, ErrorKind::internal);
  std::vector<std::string> titles;
  std::set<std::string> seen;
  for (const auto& item : *found) {
    // Counts accepted titles only, so skipped items and duplicates do not use up places.
    if (static_cast<int>(titles.size()) >= limit) break;
    if (!item.is_string()) continue;
    const std::string title = clean_title(item.get<std::string>());
    if (title.empty()) continue;
    // Compares by key, so "Front-End Developer" and "Front end developer" yield one suggestion, in
    // the spelling that came first.
    const std::string key = title_matching_key(title);
    if (key.empty() || seen.count(key) || words_of(title).size() > 10) continue;
    seen.insert(key);
    titles.push_back(title);
  }
  return titles;
}

}  // namespace bw
