/*
 * Turns JSON values into text in two layouts and reads plain C++ values back out of them. The
 * indented layout comes straight from the library's dump(), while a recursive template builds the
 * one-line layout for both the key-sorted and the insertion-ordered JSON type. The readers answer
 * a value of the wrong type with an empty string or nullopt instead of throwing.
 */
#include "foundation/json_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "foundation/text.h"

namespace bw {

namespace {

constexpr auto REPLACE = nlohmann::detail::error_handler_t::replace;

// The library's compact dump puts no space after commas and colons, so containers are walked here
// and only keys and scalars go through dump(), which quotes and escapes them: {"a":[1,2]} comes
// out as {"a": [1, 2]}.
template <typename Json>
void one_line_into(std::string& out, const Json& value, bool sort_keys) {
  if (value.is_object()) {
    out += '{';
    std::vector<std::pair<std::string, const Json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    if (sort_keys) {
      // std::string compares its bytes as unsigned values, which for UTF-8 is code-point order.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump(-1, ' ', false, REPLACE);
      out += ": ";
      one_line_into(out, *member, sort_keys);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      one_line_into(out, element, sort_keys);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, REPLACE);
  }
}

}  // namespace

std::string dump_document(const ordered_json& value) { return value.dump(2, ' ', false, REPLACE) + "\n"; }
std::string dump_document(const json& value) { return value.dump(2, ' ', false, REPLACE) + "\n"; }

std::string dump_one_line(const ordered_json& value, bool sort_keys) {
  std::string out;
  one_line_into(out, value, sort_keys);
  return out;
}

std::string dump_one_line(const json& value, bool sort_keys) {
  std::string out;
  one_line_into(out, value, sort_keys);
  return out;
}

std::string string_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::string text_member(const ordered_json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> integer_of(const json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned())
    return static_cast<long long>(std::min<unsigned long long>(value.get<unsigned long long>(), LLONG_MAX));
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 gives 3, while 3.5, NaN and infinity give nothing. The 9e18 bound stays below LLONG_MAX,
    // about 9.22e18, because casting a double outside that range is undefined.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
    return std::nullopt;
  }
  if (value.is_string()) return parse_int_strict(trim(value.get_ref<const std::string&>()));
  return std::nullopt;
}

}  // namespace bw
