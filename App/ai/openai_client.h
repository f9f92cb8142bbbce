// Our client of the OpenAI API: the Responses API and the model list, with
// the key only in the Authorization header.
#pragma once

#include "ai/ai_client.h"

namespace bw {

inline constexpr const char* OPENAI_API_BASE = "https://api.openai.com/v1";

class OpenAIClient : public AiClient {
 public:
  explicit OpenAIClient(AiClientSettings settings);

  std::string provider() const override { return "openai"; }
  std::vector<AiModel> list_models() override;

  // POST /v1/responses with the body as given; the parsed response.
  ordered_json create_response(const ordered_json& body);

  // The combined output text: every output_text part of every message item,
  // joined with nothing between; "" when there is none.
  static std::string output_text(const ordered_json& response);

 private:
  std::vector<std::pair<std::string, std::string>> auth_headers() const;
};

}  // namespace bw
