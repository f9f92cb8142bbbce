/*
 * Fills prompt templates and prints JSON for them; inserted values are never scanned again.
 */
#include "ai/prompt_text.h"

namespace bw {

std::string fill_prompt_template(std::string_view text, const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(text.size() + 4096);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const auto found = values.find(text.substr(open + 1, close - open - 1));
    // Only the brace is copied for an unknown name, so a placeholder further inside is still
    // found: in "{a {role}}" the key "role" is replaced.
    if (found == values.end()) {
      out.append(text.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    out.append(text.substr(pos, open - pos));
    out.append(found->second);
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string prompt_json(const ordered_json& value) {
  // Invalid UTF-8 becomes a replacement character; the default handler would throw.
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace bw
