#include "foundation/json_text.h"

#include <algorithm>
#include <vector>

namespace bw {

namespace {

constexpr auto REPLACE = nlohmann::detail::error_handler_t::replace;

template <typename Json>
void one_line_into(std::string& out, const Json& value, bool sort_keys) {
  if (value.is_object()) {
    out += '{';
    std::vector<std::pair<std::string, const Json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    if (sort_keys) {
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

}  // namespace bw
