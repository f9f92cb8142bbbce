// Our client of the Anthropic API: the Messages API and the paged model
// list, with the key only in the x-api-key header.
#pragma once

#include "ai/ai_client.h"

namespace bw {

inline constexpr const char* ANTHROPIC_API_BASE = "https://api.anthropic.com";
inline constexpr const char* ANTHROPIC_API_VERSION = "2023-06-01";

class AnthropicClient : public AiClient {
 public:
  explicit AnthropicClient(AiClientSettings settings);

  std::string provider() const override { return "anthropic"; }
  // Follows after_id while the service says there is more.
  std::vector<AiModel> list_models() override;

  // POST /v1/messages with the body as given; the parsed response.
  ordered_json create_message(const ordered_json& body);

  // The text of every text block joined with line feeds and trimmed, with
  // a surrounding fenced block removed.
  static std::string response_text(const ordered_json& response);

 private:
  std::vector<std::pair<std::string, std::string>> auth_headers() const;
};

}  // namespace bw
