// The schema rewrites for both services, checked against the reference
// outputs and against the fake services' refusals.
#include <gtest/gtest.h>

#include "ai/ai_schema.h"
#include "ai_fixture.h"
#include "fake_ai.h"

namespace bw::test {
namespace {

ordered_json parse(const char* text) { return ordered_json::parse(text); }

TEST(AnthropicSchema, MatchesTheReferenceTransformation) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"mixed",
       R"({"type":"object","required":["score","tags"],"additionalProperties":true,"properties":{
          "score":{"type":"integer","minimum":0,"maximum":100,"description":"Fit score"},
          "tags":{"type":"array","items":{"type":"string","minLength":2},"maxItems":5,"uniqueItems":true},
          "when":{"type":"string","format":"date","pattern":"^2"},
          "note":{"anyOf":[{"type":"string","format":"email"},{"type":"null"}],"default":null}}})",
       R"({"type":"object","properties":{
          "score":{"type":"integer","description":"Fit score\n\n{minimum: 0, maximum: 100}"},
          "tags":{"type":"array","items":{"type":"string","description":"{minLength: 2}"},
                  "description":"{maxItems: 5, uniqueItems: True}"},
          "when":{"type":"string","format":"date","description":"{pattern: ^2}"},
          "note":{"anyOf":[{"type":"string","format":"email"},{"type":"null"}],"description":"{default: None}"}},
        "additionalProperties":false,"required":["score","tags"]})"},
      {"array bounds", R"({"type":"array","minItems":5,"maxItems":12,"items":{"type":"string"}})",
       R"({"type":"array","items":{"type":"string"},"description":"{maxItems: 12, minItems: 5}"})"},
      {"unsupported format and empty description",
       R"({"type":"string","format":"regex","minLength":2,"description":""})",
       R"({"type":"string","description":"\n\n{minLength: 2, format: regex}"})"},
      {"minItems 1 stays", R"({"type":"array","minItems":1,"items":{"type":"integer"}})",
       R"({"type":"array","items":{"type":"integer"},"minItems":1})"},
      {"enum stays", R"({"type":"string","enum":["core","preferred"],"title":"Importance"})",
       R"({"type":"string","enum":["core","preferred"],"title":"Importance"})"},
      {"oneOf becomes anyOf", R"({"oneOf":[{"type":"integer"},{"type":"null"}]})",
       R"({"anyOf":[{"type":"integer"},{"type":"null"}]})"},
      {"ref drops the rest", R"({"$defs":{"n":{"type":"integer","minimum":1}},"$ref":"#/$defs/n","minimum":3})",
       R"({"$defs":{"n":{"type":"integer","description":"{minimum: 1}"}},"$ref":"#/$defs/n"})"},
      {"values printed as the reference library prints them",
       R"({"type":"number","multipleOf":0.5,"exclusiveMinimum":1e-7,"examples":[1.0,"it's",{"k":true}]})",
       R"({"type":"number","description":"{multipleOf: 0.5, exclusiveMinimum: 1e-07, examples: [1.0, \"it's\", {'k': True}]}"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transform_schema_for_anthropic(parse(c.in)).dump(), parse(c.out).dump()) << c.name;
  }
}

TEST(AnthropicSchema, RefusesWhatItCannotConvert) {
  EXPECT_THROW(transform_schema_for_anthropic(parse(R"({"type":["string","null"]})")), std::invalid_argument);
  EXPECT_THROW(transform_schema_for_anthropic(parse(R"({"description":"no type"})")), std::invalid_argument);
  EXPECT_THROW(transform_schema_for_anthropic(parse(R"({"type":"tuple"})")), std::invalid_argument);
}

TEST(OpenAISchema, MovesOnlyTheRefusedKeywords) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"supported keywords stay",
       R"({"type":"object","properties":{"n":{"type":"integer","minimum":0,"maximum":9},
          "a":{"type":"array","minItems":5,"maxItems":12,"items":{"type":"string","enum":["x"]}},
          "d":{"type":"string","format":"date","pattern":"^2"}},"required":["n","a","d"],"additionalProperties":false})",
       nullptr},
      {"string lengths move", R"({"type":"string","minLength":1,"maxLength":100})",
       R"({"type":"string","description":"{minLength: 1, maxLength: 100}"})"},
      {"refused keywords beside a description",
       R"({"type":"array","description":"Tags","uniqueItems":true,"default":[],"items":{"type":"string","format":"uri"}})",
       R"({"type":"array","description":"Tags\n\n{uniqueItems: True, default: []}","items":{"type":"string","description":"{format: uri}"}})"},
      {"oneOf moves",
       R"({"type":"object","properties":{"v":{"oneOf":[{"type":"integer"}]}},"required":["v"],"additionalProperties":false})",
       R"({"type":"object","properties":{"v":{"description":"{oneOf: [{'type': 'integer'}]}"}},"required":["v"],"additionalProperties":false})"},
  };
  for (const auto& c : cases) {
    const auto in = parse(c.in);
    EXPECT_EQ(transform_schema_for_openai(in).dump(), (c.out ? parse(c.out) : in).dump()) << c.name;
  }
}

// Every schema the callers send passes the fake's refusal rules once rewritten.
TEST(SchemaRewrites, ConvertedSchemasPassBothServicesRules) {
  for (const auto& schema : {evaluation_schema(), title_schema()}) {
    EXPECT_EQ(FakeAi::openai_schema_refusal(transform_schema_for_openai(schema), "x"), std::nullopt) << schema.dump();
    EXPECT_EQ(FakeAi::anthropic_schema_refusal(transform_schema_for_anthropic(schema)), std::nullopt) << schema.dump();
  }
  EXPECT_EQ(FakeAi::openai_schema_refusal(title_schema(), "job_title_suggestions"),
            "Invalid schema for response_format 'job_title_suggestions': In context=('properties', 'job_titles', "
            "'items'), 'minLength' is not permitted.");
  EXPECT_EQ(FakeAi::anthropic_schema_refusal(evaluation_schema()),
            "For 'integer' type, properties maximum, minimum are not supported");
  EXPECT_EQ(FakeAi::openai_schema_refusal(parse(R"({"type":"object","properties":{"a":{"type":"string"}}})"), "x"),
            "Invalid schema for response_format 'x': In context=(), 'additionalProperties' is required to be "
            "supplied and to be false.");
}

}  // namespace
}  // namespace bw::test
