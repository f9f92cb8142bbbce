/*
 * Sends message and model-list requests through the AiClient base class and turns the parsed JSON
 * into model entries or plain text. Both requests share the headers built from the settings and
 * the Anthropic retry rules. response_text is static and works on an already parsed response, such
 * as the one create_message returns.
 */
#include "ai/anthropic_client.h"

#include <curl/curl.h>

#include "foundation/text.h"

namespace bw {

namespace {

// More pages than any real account has: a service that always says
// has_more cannot keep the loop going.
constexpr int MAX_MODEL_PAGES = 100;

// curl allocates the result, so it is copied and then released with curl_free. As an example, a/b
// becomes a%2Fb.
std::string url_encoded(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  if (!escaped) return {};
  std::string out = escaped;
  curl_free(escaped);
  return out;
}

// Keeps empty lines and returns at least one element, so joining the lines with line feeds gives
// the text back.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

AnthropicClient::AnthropicClient(AiClientSettings settings) : AiClient(std::move(settings)) {}

std::vector<std::pair<std::string, std::string>> AnthropicClient::auth_headers() const {
  return {{"x-api-key", settings().api_key}, {"anthropic-version", ANTHROPIC_API_VERSION}};
}

ordered_json AnthropicClient::create_message(const ordered_json& body) {
  const auto response = send("POST", std::string(ANTHROPIC_API_BASE) + "/v1/messages", body.dump(), auth_headers(),
                             RetryRules::ANTHROPIC);
  return parse_body(response);
}

std::vector<AiModel> AnthropicClient::list_models() {
  std::vector<AiModel> models;
  std::string after;
  for (int page_number = 0; page_number < MAX_MODEL_PAGES; ++page_number) {
    std::string url = std::string(ANTHROPIC_API_BASE) + "/v1/models?limit=1000";
    if (!after.empty()) url += "&after_id=" + url_encoded(after);
    const ordered_json page = parse_body(send("GET", url, "", auth_headers(), RetryRules::ANTHROPIC));
    // An empty or malformed page ends the listing with the models gathered so far.
    if (!page.is_object() || !page.contains("data") || !page["data"].is_array() || page["data"].empty()) break;
    for (const auto& entry : page["data"]) {
      const std::string id = text_member(entry, "id");
      if (id.empty()) continue;
      AiModel model;
      model.id = id;
      if (entry.contains("created_at")) {
        model.created = entry["created_at"];
      } else if (entry.contains("created")) {
        model.created = entry["created"];
      }
      models.push_back(std::move(model));
    }
    const bool has_more = page.contains("has_more") && page["has_more"].is_boolean() && page["has_more"].get<bool>();
    // last_id becomes the next after_id. Without it the next request would fetch the first page
    // again, so an empty one stops the loop even when has_more is true.
    after = text_member(page, "last_id");
    if (!has_more || after.empty()) break;
  }
  return models;
}

std::string AnthropicClient::response_text(const ordered_json& response) {
  std::string text;
  if (response.is_object() && response.contains("content") && response["content"].is_array()) {
    bool first = true;
    for (const auto& block : response["content"]) {
      if (text_member(block, "type") != "text") continue;
      if (!first) text += "\n";
      first = false;
      text += text_member(block, "text");
    }
  }
  text = trim(text);
  // Trimming first puts an opening fence at position 0. The first line is then dropped together
  // with a language tag such as json, and the last one just when it is a bare fence, so a reply
  // cut off before its closing fence keeps its text.
  if (text.rfind("```", 0) != 0) return text;
  auto lines = split_lines(text);
  if (!lines.empty() && trim(lines.front()).rfind("```", 0) == 0) lines.erase(lines.begin());
  if (!lines.empty() && trim(lines.back()) == "```") lines.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += "\n";
    joined += lines[i];
  }
  return trim(joined);
}

}  // namespace bw
