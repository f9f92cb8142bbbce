// JSON Schema rewrites for the services' structured-output modes. Both
// services refuse some keywords; rather than fail, the refused keywords move
// into the node's description, where the model may still follow them.
#pragma once

#include <string>

#include "foundation/json_text.h"

namespace bw {

// The Anthropic structured-output form: per node, type (or anyOf/oneOf as
// anyOf/allOf), enum, description, title, then by type properties with
// additionalProperties false and required, supported string formats, items
// and minItems 0 or 1; every other keyword is appended to the description as
// "{key: value, ...}". A node without type or union, or with a list of types
// or an unknown type, throws std::invalid_argument.
ordered_json transform_schema_for_anthropic(const ordered_json& schema);

// The OpenAI strict form: keywords outside the strict mode's supported list
// (string minLength/maxLength, uniqueItems, default, oneOf, unsupported
// formats, ...) move into the description the same way; everything else is
// kept as it was.
ordered_json transform_schema_for_openai(const ordered_json& schema);

// A value printed the way the services' reference libraries print them in
// descriptions: True/False/None, quoted strings inside lists and objects,
// a top-level string as it is.
std::string describe_schema_value(const ordered_json& value, bool top_level = true);

}  // namespace bw
