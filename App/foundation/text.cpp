/*
 * Converts, measures, checks and cuts text for the rest of the program. The functions hold no
 * state: each reads a view and returns a fresh value, so calls need no order. Work that needs
 * whole code points goes through ICU, which reports a malformed sequence as a negative code point;
 * the simpler functions look at single bytes, relying on UTF-8 never using ASCII bytes inside a
 * longer character. Two build on others here: blankness is what Unicode trimming leaves empty, and
 * sanitizing first asks the validity check whether there is work to do.
 */
#include "foundation/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>

namespace bw {

namespace {
// A fixed list rather than isspace(), whose answer depends on the locale and which is undefined
// for negative char values such as UTF-8 bytes on many platforms.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ascii_space(text[begin])) ++begin;
  while (end > begin && is_ascii_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Steps inward by whole code points from both ends and stops at the first one that is not white
// space. A malformed sequence also stops it, so broken bytes are kept, not trimmed.
std::string trim_unicode(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // U+001C to U+001F lack the Unicode White_Space property, yet Python's strip() removes them,
    // so they are tested separately.
    if (c < 0 || !(u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f))) break;
    begin = next;
  }
  int32_t end = length;
  // begin is the lower bound here, so all-blank text ends with begin == end and gives an empty
  // string.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !(u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f))) break;
    end = prev;
  }
  return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Folding can change the length: "Straße" becomes "strasse". Use the result for comparison, not
// for offsets into the original.
std::string casefold(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "aé" is 61 C3 A9, and A9 is
// skipped, giving 2.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\r' || c == '\n') continue;
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The cut falls at the start of the first character too many. For "aéb" and 2, the byte at index 3
// finds count already 2, so bytes 0 to 2, "aé", are returned.
std::string first_characters(std::string_view text, std::size_t max_characters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == max_characters) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

// Valid text is returned unchanged. Otherwise good sequences are copied byte for byte and each
// malformed one that U8_NEXT steps over becomes a single U+FFFD, three bytes long, so the result
// can outgrow the input.
std::string sanitize_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::optional<long long> parse_int_strict(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t offset = 0;
  // from_chars takes a leading minus but not a plus, so the plus is stepped over here.
  if (text[0] == '+') offset = 1;
  long long value = 0;
  const char* first = text.data() + offset;
  const char* last = text.data() + text.size();
  if (first == last) return std::nullopt;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Reading must end exactly at the end of the text: "12x" stops at the x and gives nothing.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      break;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Builds the result from the last digit forwards, putting a comma in before the 4th, 7th and
// further digits: 1234567 becomes "1,234,567". The minus goes on last so that it is not counted as
// a digit.
std::string with_thousands(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  if (value < 0) out.insert(out.begin(), '-');
  return out;
}

std::string percent_encode(std::string_view text, std::string_view also_keep) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: the shift below must give an index from 0 to 15, as for 0xE9, which
  // becomes "%E9".
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved || also_keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

}  // namespace bw
