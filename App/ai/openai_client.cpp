/*
 * Talks to the OpenAI API through the send and parse_body of the base client, giving both requests
 * the same key header and retry rules. output_text is static and makes no request: it works on the
 * parsed JSON that create_response hands back.
 */
#include "ai/openai_client.h"

namespace bw {

OpenAIClient::OpenAIClient(AiClientSettings settings) : AiClient(std::move(settings)) {}

std::vector<std::pair<std::string, std::string>> OpenAIClient::auth_headers() const {
  return {{"Authorization", "Bearer " + settings().api_key}};
}

ordered_json OpenAIClient::create_response(const ordered_json& body) {
  const auto response =
      send("POST", std::string(OPENAI_API_BASE) + "/responses", body.dump(), auth_headers(), RetryRules::OPENAI);
  return parse_body(response);
}

std::vector<AiModel> OpenAIClient::list_models() {
  const auto response = send("GET", std::string(OPENAI_API_BASE) + "/models", "", auth_headers(), RetryRules::OPENAI);
  const ordered_json page = parse_body(response);
  std::vector<AiModel> models;
  // An answer without a "data" array gives an empty list, not an error; below, an entry without a
  // string id is skipped and the rest are kept.
  if (!page.is_object() || !page.contains("data") || !page["data"].is_array()) return models;
  for (const auto& entry : page["data"]) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    AiModel model;
    model.id = entry["id"].get<std::string>();
    // "created" wins over "created_at"; with neither, the model keeps its default value.
    if (entry.contains("created")) {
      model.created = entry["created"];
    } else if (entry.contains("created_at")) {
      model.created = entry["created_at"];
    }
    models.push_back(std::move(model));
  }
  return models;
}

std::string OpenAIClient::output_text(const ordered_json& response) {
  std::string text;
  if (!response.is_object() || !response.contains("output") || !response["output"].is_array()) return text;
  for (const auto& item : response["output"]) {
    if (!item.is_object() || text_member(item, "type") != "message") continue;
    if (!item.contains("content") || !item["content"].is_array()) continue;
    for (const auto& part : item["content"]) {
      if (text_member(part, "type") == "output_text") {
        text += text_member(part, "text");
      }
    }
  }
  return text;
}

}  // namespace bw
