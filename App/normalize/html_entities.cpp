/*
 * Turns HTML character references into UTF-8 and escapes text for HTML. The decoder jumps from one
 * '&' to the next, copies the stretch between them unchanged and lets decode_one() either append
 * the decoded character or report that no reference starts there. Numeric references go through a
 * replacement step before they are encoded, while named ones are looked up in the generated table.
 * Decoded output is not scanned again, so one call removes exactly one level of escaping. The
 * functions share only constant data.
 */
#include "normalize/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "normalize/html_entity_table.h"

namespace bw {

namespace {

using html_entity_data::NAMED_REFERENCE_COUNT;
using html_entity_data::NAMED_REFERENCES;
using html_entity_data::NamedReference;

// The longest name in the table ("CounterClockwiseContourIntegral;").
constexpr std::size_t MAX_NAME_LENGTH = 32;

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Binary search, so the table must stay sorted by the same byte order that string_view compares
// with. A key with ';' and the same key without it are separate entries.
const char* find_named(std::string_view name) {
  const NamedReference* begin = NAMED_REFERENCES;
  const NamedReference* end = NAMED_REFERENCES + NAMED_REFERENCE_COUNT;
  const NamedReference* it = std::lower_bound(begin, end, name, [](const NamedReference& entry, std::string_view key) {
    return std::string_view(entry.name) < key;
  });
  if (it != end && std::string_view(it->name) == name) return it->value;
  return nullptr;
}

// Expects a code point that numeric_replacement() has already made valid; surrogates and values
// past U+10FFFF are not checked here. For example 0x20AC takes the three-byte branch and gives E2
// 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// What a numeric reference to a C1 control stands for: the windows-1252
// character that old pages meant by it. Zero where the code point stays.
constexpr std::uint16_t C1_REPLACEMENTS[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::uint32_t numeric_replacement(std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  // 0x80 becomes U+20AC, while 0x81 has a zero entry in the table and falls through unchanged.
  if (cp >= 0x80 && cp <= 0x9F && C1_REPLACEMENTS[cp - 0x80] != 0) return C1_REPLACEMENTS[cp - 0x80];
  return cp;
}

// Decodes the reference starting at text[pos] == '&' into out; returns the
// number of bytes consumed, or 0 when there is no reference there.
std::size_t decode_one(std::string_view text, std::size_t pos, HtmlReferenceContext context, std::string& out) {
  std::size_t i = pos + 1;
  const std::size_t n = text.size();
  if (i < n && text[i] == '#') {
    ++i;
    bool hex = false;
    if (i < n && (text[i] == 'x' || text[i] == 'X')) {
      hex = true;
      ++i;
    }
    const std::size_t digits_begin = i;
    std::uint32_t value = 0;
    bool overflow = false;
    while (i < n && (hex ? is_hex_digit(text[i]) : (text[i] >= '0' && text[i] <= '9'))) {
      const char c = text[i];
      // Setting bit 0x20 lowers a hex letter, so both 'F' and 'f' give 15.
      const std::uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      // Once the value passes U+10FFFF it is no longer updated, so it cannot wrap round to a valid
      // code point. The remaining digits are still consumed as part of the reference.
      if (!overflow) {
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) overflow = true;
      }
      ++i;
    }
    // "&#;" and "&#x" have no digits and are left as text.
    if (i == digits_begin) return 0;
    if (i < n && text[i] == ';') ++i;
    append_utf8(out, overflow ? 0xFFFD : numeric_replacement(value));
    return i - pos;
  }

  // Named: the run of letters and digits after '&', at most as long as the
  // longest name.
  std::size_t run_end = i;
  while (run_end < n && run_end - i < MAX_NAME_LENGTH && is_ascii_alnum(text[run_end])) ++run_end;
  if (run_end == i) return 0;
  // The exact name with its ';' is tried first, since it may be longer than a legacy name that
  // begins the same run. The returned length counts the '&' and the ';', so "&amp;" consumes 3 + 2
  // = 5 bytes.
  if (run_end < n && text[run_end] == ';') {
    char name[MAX_NAME_LENGTH + 2];
    const std::size_t length = run_end - i;
    std::memcpy(name, text.data() + i, length);
    name[length] = ';';
    if (const char* value = find_named(std::string_view(name, length + 1))) {
      out += value;
      return length + 2;
    }
  }
  // Longest legacy name (without ';') that starts the run.
  for (std::size_t end = run_end; end > i + 1; --end) {
    // Shortening from the right finds the longest match: "&notit;" fails as "notit" and "noti",
    // then matches "not" and leaves "it;" as text.
    const char* value = find_named(text.substr(i, end - i));
    if (!value) continue;
    if (context == HtmlReferenceContext::attribute && end < n && (text[end] == '=' || is_ascii_alnum(text[end]))) {
      return 0;
    }
    out += value;
    return end - pos;
  }
  return 0;
}

}  // namespace

std::string decode_html_entities(std::string_view text, HtmlReferenceContext context) {
  std::string out;
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  out.reserve(text.size());
  std::size_t copied = 0;
  while (amp != std::string_view::npos) {
    out.append(text.data() + copied, amp - copied);
    const std::size_t consumed = decode_one(text, amp, context, out);
    // A '&' that starts no reference is written out and the search resumes just after it, so the
    // loop moves forward in either case.
    if (consumed == 0) {
      out += '&';
      copied = amp + 1;
    } else {
      copied = amp + consumed;
    }
    amp = text.find('&', copied);
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

// With `quote` false both quote characters stay as they are, which suits text between tags but not
// attribute values.
void append_escaped_html(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (quote) {
          out += "&quot;";
        } else {
          out += c;
        }
        break;
      case '\'':
        if (quote) {
          out += "&#x27;";
        } else {
          out += c;
        }
        break;
      default:
        out += c;
    }
  }
}

std::string escape_html(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size() + 16);
  append_escaped_html(out, text, quote);
  return out;
}

}  // namespace bw
