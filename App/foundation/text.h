// Small text helpers shared by every subsystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

// Trims Unicode-unaware ASCII white space (space, tab, CR, LF, FF, VT).
std::string trim(std::string_view text);
// Trims every Unicode white-space character, as a Python str.strip() would.
std::string trim_unicode(std::string_view text);
bool is_blank(std::string_view text);
std::string to_lower_ascii(std::string_view text);
// Full Unicode case folding (ICU), on UTF-8 text.
std::string casefold(std::string_view text);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Optional sign and decimal digits only; nothing on overflow or other text.
std::optional<long long> parse_int_strict(std::string_view text);
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// Percent-encodes every byte but the unreserved ones of RFC 3986 and those
// in also_keep: "a b/c" -> "a%20b%2Fc".
std::string percent_encode(std::string_view text, std::string_view also_keep = {});
// 12345 -> "12,345"
std::string with_thousands(long long value);

// Characters as the user counts them: code points of UTF-8 text (an invalid
// byte counts as one).
std::size_t character_count(std::string_view text);
// Whether text holds a control character other than tab, CR and LF: the rest
// of C0 (NUL and the like), DEL, or a C1 control (U+0080..U+009F).
bool has_control_character(std::string_view text);
// The first max_characters characters of text, cut on a character boundary.
std::string first_characters(std::string_view text, std::size_t max_characters);

}  // namespace bw
