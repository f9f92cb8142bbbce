/*
 * Reads a salary range and a travel percentage out of free job description text. Both extractors
 * take the prepared text, with entities decoded, tags removed and white space collapsed, cut it
 * into sentences and return the result of the first sentence that gives one. Cheap checks for a
 * digit or for the word "travel" rule out sentences before the costlier patterns run. The prepared
 * text is cached per thread, so asking for salary and travel of the same description in a row
 * prepares it once.
 */
#include "normalize/extractors.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "foundation/text.h"
#include "normalize/html_entities.h"
#include "normalize/regex.h"

namespace bw {

namespace {

using normalize_detail::Regex;
using normalize_detail::RegexMatch;

// Highest amount accepted as a salary: 1,000,000 passes and 1,000,001 does not. This keeps out
// large figures that are not pay, such as a turnover.
constexpr std::int64_t MAX_SALARY = 1'000'000;
// How much text on each side of a single amount is searched for a dash, "to" or plus sign, counted
// in characters and not in bytes.
constexpr std::size_t CONTEXT_CHARS = 8;

// One amount: an optional currency sign, then grouped digits ("120,000"), a k form ("120.5k") or
// plain digits. Plain digits have to come last, because tried earlier they would match the "120"
// of "120k" and lose the k.
#define BW_AMOUNT R"((?:[$£€¥₹]\s*)?(?:\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?k|\d+))"

// Members are initialised in the order they are declared, so the group numbers have to stay below
// the patterns they are looked up in.
struct SalaryPatterns {
  Regex range{R"((?P<first>)" BW_AMOUNT R"()\s*(?:-|to)\s*(?P<second>)" BW_AMOUNT ")", true};
  Regex between{R"(\bbetween\s+(?P<first>)" BW_AMOUNT R"()\s+and\s+(?P<second>)" BW_AMOUNT ")", true};
  Regex from_to{R"(\bfrom\s+(?P<first>)" BW_AMOUNT R"()\s+to\s+(?P<second>)" BW_AMOUNT ")", true};
  Regex plus{R"((?P<value>)" BW_AMOUNT R"()\s*\+)", true};
  Regex single{R"((?<![\d,])(?P<value>)" BW_AMOUNT R"()(?![\d,]))", true};
  Regex marker{R"(\b(?:salary|base|compensation|pay|ote)\b)", true};
  Regex hourly{R"((?:/\s*(?:hr|hour|hourly)|\bper\s+hour\b|\bhourly\b))", true};
  Regex k_suffix{R"((?<=\d)k\b)", true};
  Regex retirement_plan{R"(401\s*k)", true};
  Regex range_end_before{R"([-]\s*$)", true};
  Regex range_start_after{R"(^\s*(?:-|to)\s*)", true};
  Regex plus_after{R"(^\s*\+)", true};
  Regex currency{R"([$£€¥₹])"};
  Regex digit{R"(\d)"};
  std::size_t range_first = range.group_number("first");
  std::size_t range_second = range.group_number("second");
  std::size_t between_first = between.group_number("first");
  std::size_t between_second = between.group_number("second");
  std::size_t from_to_first = from_to.group_number("first");
  std::size_t from_to_second = from_to.group_number("second");
  std::size_t plus_value = plus.group_number("value");
  std::size_t single_value = single.group_number("value");
};

#undef BW_AMOUNT

struct TravelPatterns {
  Regex word{R"(\b(?:travel|traveling|travelling)\b)", true};
  Regex digit{R"(\d)"};
  // The unit after the first number is optional, so both "10-20%" and "10% - 20%" match as ranges.
  // For a lone "25%" the pattern gives that optional unit back and matches it as the required one.
  Regex percent{
      R"((?<![\d,])(?P<first>\d{1,3})(?:\s*(?:%|percent|pct))?(?:\s*[-–—]\s*(?P<second>\d{1,3}))?\s*(?P<unit>%|percent|pct)(?![\d,]))",
      true};
  std::size_t first = percent.group_number("first");
  std::size_t second = percent.group_number("second");
};

struct PreparePatterns {
  Regex tag{R"(<\s*/?\s*[A-Za-z][^>]*>)"};
};

// The patterns are compiled on the first call and then reused; C++ guarantees that this happens
// once even when several threads arrive together.
const SalaryPatterns& salary_patterns() {
  static const SalaryPatterns patterns;
  return patterns;
}

const TravelPatterns& travel_patterns() {
  static const TravelPatterns patterns;
  return patterns;
}

const PreparePatterns& prepare_patterns() {
  static const PreparePatterns patterns;
  return patterns;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The separators 0x1c to 0x1f are named here because Unicode does not count them as white space.
// Negative values stand for ill-formed UTF-8 and are not trimmed.
bool is_strip_space(UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f)); }

// Unicode white space trimmed off both ends, as a view into `text`.
std::string_view trim_view(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!is_strip_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (!is_strip_space(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Sentences as views into `text`, trimmed, empty ones left out.
std::vector<std::string_view> split_sentences(std::string_view text, bool keep_decimal_points) {
  std::vector<std::string_view> sentences;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_break = [&](std::size_t i) {
    const char c = text[i];
    if (c == '!' || c == '?' || c == '\n') return true;
    if (c != '.') return false;
    // With the flag set, a point between two digits belongs to a number, so "$120.5k" stays in one
    // sentence. A point followed by a blank still ends it.
    if (keep_decimal_points && i > 0 && i + 1 < text.size() && is_digit(text[i - 1]) && is_digit(text[i + 1])) {
      return false;
    }
    return true;
  };
  std::size_t begin = 0;
  auto flush = [&](std::size_t end) {
    // The break character itself goes into neither sentence, and pieces that are empty after
    // trimming, as between the points of "...", are dropped.
    const std::string_view piece = trim_view(text.substr(begin, end - begin));
    if (!piece.empty()) sentences.push_back(piece);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_break(i)) {
      flush(i);
      begin = i + 1;
    }
  }
  flush(text.size());
  return sentences;
}

// ASCII digits for Unicode decimal digits, which \d also matches.
std::string ascii_digits(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Characters without a decimal digit value give -1 and are copied byte for byte, so only
    // digits change. The number parsers below need this, since std::from_chars reads ASCII digits
    // only.
    const std::int32_t digit = c >= 0x80 ? u_charDigitValue(c) : -1;
    if (digit >= 0) {
      out += static_cast<char>('0' + digit);
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up: "12x" gives nothing instead of 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The amount in whole units; absent when it cannot be read. Values far past
// any salary are clamped, which keeps them failing the upper bound.
std::optional<std::int64_t> parse_amount(std::string_view amount) {
  // Currency signs and commas are dropped and what is left is trimmed, lower-cased and parsed. "$
  // 120,000" becomes "120000", and "€95.5k" becomes 95.5 times 1000, that is 95500.
  std::string text = trim_unicode(amount);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    static constexpr std::string_view SYMBOLS[] = {"$", "£", "€", "¥", "₹"};
    bool symbol = false;
    for (std::string_view s : SYMBOLS) {
      if (std::string_view(text).substr(i, s.size()) == s) {
        i += s.size();
        symbol = true;
        break;
      }
    }
    if (symbol) continue;
    if (text[i] != ',') cleaned += text[i];
    ++i;
  }
  cleaned = trim_unicode(to_lower_ascii(ascii_digits(cleaned)));
  // The caseless patterns take the Kelvin sign for a k; it lower-cases to one.
  static constexpr std::string_view KELVIN = "\u212A";
  if (cleaned.ends_with(KELVIN)) cleaned.replace(cleaned.size() - KELVIN.size(), KELVIN.size(), "k");
  if (cleaned.empty()) return std::nullopt;
  double value = 0;
  if (cleaned.back() == 'k') {
    const auto number = parse_double(std::string_view(cleaned).substr(0, cleaned.size() - 1));
    if (!number) return std::nullopt;
    value = *number * 1000.0;
  } else {
    const auto number = parse_double(cleaned);
    if (!number) return std::nullopt;
    value = *number;
  }
  if (!std::isfinite(value)) return std::nullopt;
  // The clamp has to come before the cast, because converting a double that does not fit into the
  // integer type is undefined.
  if (value >= 1e15) return static_cast<std::int64_t>(1e15);
  if (value <= -1e15) return static_cast<std::int64_t>(-1e15);
  return static_cast<std::int64_t>(std::trunc(value));
}

bool within_bounds(const std::optional<std::int64_t>& amount) { return amount && *amount > 0 && *amount <= MAX_SALARY; }

// Up to `count` characters of `text` before `pos` or from `pos` on.
std::string_view chars_before(std::string_view text, std::size_t pos, std::size_t count) {
  std::size_t begin = pos;
  for (std::size_t n = 0; n < count && begin > 0; ++n) {
    // One step back, then on over the continuation bytes, so a multi-byte character counts once
    // and is not cut in half.
    --begin;
    while (begin > 0 && is_continuation(text[begin])) --begin;
  }
  return text.substr(begin, pos - begin);
}

std::string_view chars_after(std::string_view text, std::size_t pos, std::size_t count) {
  std::size_t end = pos;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    ++end;
    while (end < text.size() && is_continuation(text[end])) ++end;
  }
  return text.substr(pos, end - pos);
}

// The salary range patterns know only the plain hyphen, so typographic dashes and the minus sign
// are turned into it.
std::string replace_dashes(std::string text) {
  static constexpr std::string_view DASHES[] = {"\u2010", "\u2011", "\u2012", "\u2013", "\u2014", "\u2212"};
  // All the listed dashes begin with the byte E2 in UTF-8, so text without that byte can be
  // returned as it is.
  if (text.find('\xE2') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '\xE2') {
      for (std::string_view dash : DASHES) {
        if (std::string_view(text).substr(i, dash.size()) == dash) {
          out += '-';
          i += dash.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Every candidate holds a digit; most sentences hold none, so they are
// passed over before any pattern runs. \d also matches other scripts'
// digits, hence the pattern for text that is not plain ASCII.
bool may_hold_digit(std::string_view sentence, const Regex& digit) {
  bool ascii = true;
  for (char c : sentence) {
    if (c >= '0' && c <= '9') return true;
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  return !ascii && digit.contains(sentence);
}

// Tries the clearest forms first: ranges, then an amount with a plus, then a single amount. A
// number also needs backing by a currency sign, a salary word in the sentence or, for the first
// two forms, a k. Without this, "3-5 years" would be read as pay.
std::optional<SalaryRange> salary_in_sentence(std::string_view sentence) {
  const SalaryPatterns& p = salary_patterns();
  if (!may_hold_digit(sentence, p.digit)) return std::nullopt;
  // A mention of hourly pay rules out the whole sentence, so an hourly rate is not stored as a
  // salary.
  if (p.hourly.contains(sentence)) return std::nullopt;
  const bool has_marker = p.marker.contains(sentence);
  auto backed = [&](std::string_view matched) {
    return has_marker || p.currency.contains(matched) || p.k_suffix.contains(matched);
  };

  struct RangeKind {
    const Regex& regex;
    std::size_t first;
    std::size_t second;
  };
  const RangeKind kinds[] = {{p.range, p.range_first, p.range_second},
                             {p.between, p.between_first, p.between_second},
                             {p.from_to, p.from_to_first, p.from_to_second}};
  RegexMatch m;
  for (const RangeKind& kind : kinds) {
    // A match that fails the checks does not end the search; it goes on behind that match. Every
    // pattern needs at least one digit, so the offset moves forward each time.
    for (std::size_t offset = 0; kind.regex.find(sentence, offset, m); offset = m.end()) {
      const auto first = parse_amount(m.group(sentence, kind.first));
      const auto second = parse_amount(m.group(sentence, kind.second));
      if (within_bounds(first) && within_bounds(second) && backed(m.group(sentence, 0))) {
        // The ends are sorted, so "$120k to $100k" gives 100000 to 120000.
        return SalaryRange{std::min(*first, *second), std::max(*first, *second)};
      }
    }
  }

  for (std::size_t offset = 0; p.plus.find(sentence, offset, m); offset = m.end()) {
    const std::string_view amount = m.group(sentence, p.plus_value);
    // "401k" names the retirement plan and must not be read as 401,000.
    if (p.retirement_plan.full_match(amount)) continue;
    const auto value = parse_amount(amount);
    if (within_bounds(value) && backed(m.group(sentence, 0))) return SalaryRange{*value, std::nullopt};
  }

  for (std::size_t offset = 0; p.single.find(sentence, offset, m); offset = m.end()) {
    // An amount next to a dash, "to" or plus belongs to a form already turned down above and must
    // not come back as a single one. In "$0 - $90,000" the range fails because 0 is out of bounds;
    // then "$0" is skipped for the dash after it and "$90,000" for the dash before it.
    const std::string_view before = chars_before(sentence, m.start(), CONTEXT_CHARS);
    const std::string_view after = chars_after(sentence, m.end(), CONTEXT_CHARS);
    if (p.range_end_before.contains(before)) continue;
    if (p.range_start_after.contains(after)) continue;
    if (p.plus_after.contains(after)) continue;
    const std::string_view amount = m.group(sentence, p.single_value);
    if (p.retirement_plan.full_match(amount)) continue;
    const auto value = parse_amount(amount);
    if (!within_bounds(value)) continue;
    // Stricter than for the other forms: a k alone is no backing here, so "20k users" is not taken
    // as pay.
    if (!has_marker && !p.currency.contains(m.group(sentence, 0))) continue;
    return SalaryRange{*value, std::nullopt};
  }
  return std::nullopt;
}

// Turns a byte offset into a character count, so the distances compared in travel_in_sentence do
// not grow with accented letters or dashes.
std::size_t char_index(std::string_view text, std::size_t byte_offset) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < byte_offset && i < text.size(); ++i) {
    if (!is_continuation(text[i])) ++count;
  }
  return count;
}

std::optional<int> parse_percent(std::string_view digits) {
  const std::string ascii = ascii_digits(digits);
  int value = 0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (error != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

// None of the letters of "travel" has a case variant outside ASCII, so a
// plain search rules out most sentences before the patterns run.
bool mentions_travel(std::string_view sentence) {
  static constexpr std::string_view WORD = "travel";
  // Setting the bit 0x20 turns an ASCII capital into its small letter, so "Travel" is found too.
  // Longer words such as "traveler" also pass here and are sorted out by the word pattern later.
  for (std::size_t i = 0; i + WORD.size() <= sentence.size(); ++i) {
    std::size_t j = 0;
    while (j < WORD.size() && (sentence[i + j] | 0x20) == WORD[j]) ++j;
    if (j == WORD.size()) return true;
  }
  return false;
}

// Of several percentages the one nearest to a travel word wins. In "10% bonus, up to 30% travel"
// the 10 is 21 characters from the word and the 30 only 4, so the result is 30.
std::optional<int> travel_in_sentence(std::string_view sentence) {
  const TravelPatterns& p = travel_patterns();
  if (!mentions_travel(sentence) || !may_hold_digit(sentence, p.digit)) return std::nullopt;
  struct Span {
    std::size_t start, end;
  };
  std::vector<Span> words;
  RegexMatch m;
  for (std::size_t offset = 0; p.word.find(sentence, offset, m); offset = m.end()) {
    words.push_back({char_index(sentence, m.start()), char_index(sentence, m.end())});
  }
  if (words.empty()) return std::nullopt;

  std::optional<int> best;
  std::size_t best_distance = 0;
  for (std::size_t offset = 0; p.percent.find(sentence, offset, m); offset = m.end()) {
    const auto first = parse_percent(m.group(sentence, p.first));
    if (!first) continue;
    int value = *first;
    if (m.matched(p.second)) {
      const auto second = parse_percent(m.group(sentence, p.second));
      if (!second || *first > 100 || *second > 100) continue;
      // A range counts with its higher end: "10-20%" gives 20.
      value = std::max(*first, *second);
    }
    if (value > 100) continue;
    const std::size_t position = char_index(sentence, m.start());
    std::size_t distance = SIZE_MAX;
    for (const Span& word : words) {
      // The positions are unsigned, so the smaller one has to be taken from the larger or the
      // difference would wrap around.
      const std::size_t to_start = position > word.start ? position - word.start : word.start - position;
      const std::size_t to_end = position > word.end ? position - word.end : word.end - position;
      distance = std::min({distance, to_start, to_end});
    }
    // Only a strictly smaller distance replaces the best one, so on a tie the earlier percentage
    // stays.
    if (!best || distance < best_distance) {
      best = value;
      best_distance = distance;
    }
  }
  return best;
}

// Each run of [ \t\r\f\v] becomes one space; line feeds stay. A plain loop:
// the pattern would be one match call per gap between words.
std::string collapse_horizontal_space(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!is_space(text[i])) {
      out += text[i++];
      continue;
    }
    out += ' ';
    while (i < text.size() && is_space(text[i])) ++i;
  }
  return out;
}

// The prepared text, from the one-entry cache (one per thread) when the
// input is the last one seen.
const std::string& prepared_text(std::string_view input) {
  struct Cache {
    bool filled = false;
    std::string key;
    std::string value;
  };
  thread_local Cache cache;
  // The whole input is compared, so a hit cannot belong to another description. The returned
  // reference points into the cache and its text changes with the next call on this thread for a
  // different input.
  if (cache.filled && cache.key == input) return cache.value;

  const PreparePatterns& p = prepare_patterns();
  // Decoding valid UTF-8 gives valid UTF-8, so one check up front suffices.
  std::string text = decode_html_entities(decode_html_entities(sanitize_utf8(input)));
  // Tags go after the entities are decoded, twice, so markup escaped once or twice is caught too:
  // "&amp;lt;b&amp;gt;" becomes "&lt;b&gt;", then "<b>", and is removed. The blank put in its
  // place keeps the words of neighbouring elements apart.
  text = p.tag.replace_all(text, " ");
  text = collapse_horizontal_space(text);

  cache.filled = false;  // stays unusable if anything below throws
  cache.key.assign(input);
  cache.value = trim_unicode(text);
  cache.filled = true;
  return cache.value;
}

}  // namespace

std::string _prepare_extraction_text(std::optional<std::string_view> description) {
  return prepared_text(description.value_or(std::string_view{}));
}

SalaryRange extract_salary(std::optional<std::string_view> description) {
  if (!description || description->empty()) return {};
  // The dashes are replaced in a copy, so the cached text keeps its own. The sentences are views
  // into this copy, which therefore has to outlive the loop.
  const std::string text = replace_dashes(prepared_text(*description));
  for (std::string_view sentence : split_sentences(text, true)) {
    if (auto result = salary_in_sentence(sentence)) return *result;
  }
  return {};
}

std::optional<int> extract_travel(std::optional<std::string_view> description) {
  if (!description || description->empty()) return std::nullopt;
  // Using the cached text by reference works because nothing in the loop prepares another text.
  const std::string& text = prepared_text(*description);
  for (std::string_view sentence : split_sentences(text, false)) {
    if (auto result = travel_in_sentence(sentence)) return result;
  }
  return std::nullopt;
}

}  // namespace bw
