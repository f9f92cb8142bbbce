#include "fake_ai.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "foundation/http.h"

namespace bw::test {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One scripted failure. take_fault_locked matches it by provider and purpose and counts it down;
// fault_reply or the provider's method then acts on its kind. Fields that a kind does not use are
// ignored.
struct Fault {
  std::string kind;
  std::string provider;  // "" for both
  std::string purpose;   // "" for any call but the model lists
  int times = 1;         // -1: always
  // Used by the kind "status" alone, together with message; the other error kinds have fixed
  // statuses and texts.
  int status = 500;
  std::string retry_after;
  int delay_ms = 0;
  std::string message = "Scripted failure.";
};

// What a provider method decides, kept apart from the HTTP library. handle sends it and waits out
// the delay first, after the method has released its locks.
struct Reply {
  int status = 200;
  ordered_json body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
};

// code and param are JSON values so that they can be sent as null, which clients see as a present
// but empty field.
Reply openai_error(int status, const std::string& message, const std::string& type, const ordered_json& code,
                   const ordered_json& param = nullptr) {
  Reply reply;
  reply.status = status;
  reply.body = {{"error", {{"message", message}, {"type", type}, {"param", param}, {"code", code}}}};
  reply.headers.emplace_back("x-request-id", "req_fake_openai");
  return reply;
}

// The request id stands in the body as well as in a header, and the header is request-id where the
// OpenAI form uses x-request-id.
Reply anthropic_error(int status, const std::string& type, const std::string& message) {
  Reply reply;
  reply.status = status;
  reply.body = {
      {"type", "error"}, {"error", {{"type", type}, {"message", message}}}, {"request_id", "req_fake_anthropic"}};
  reply.headers.emplace_back("request-id", "req_fake_anthropic");
  return reply;
}

// Writes a list as Python prints a tuple, for the context in OpenAI's schema errors. One item
// needs the trailing comma: ('items',) but ('properties', 'pay'), and no items give (). Items must
// come already quoted.
std::string python_tuple(const std::vector<std::string>& items) {
  if (items.empty()) return "()";
  std::string out = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out + (items.size() == 1 ? ",)" : ")");
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The list differs from the Anthropic one below by the missing "uri", so a schema with that format
// is refused by one service and accepted by the other.
bool is_openai_format(const std::string& format) {
  static const std::set<std::string> formats = {"date-time", "time", "date", "duration", "email",
                                                "hostname",  "ipv4", "ipv6", "uuid"};
  return formats.count(format) > 0;
}

bool is_anthropic_format(const std::string& format) {
  static const std::set<std::string> formats = {"date-time", "time", "date", "duration", "email",
                                                "hostname",  "uri",  "ipv4", "ipv6",     "uuid"};
  return formats.count(format) > 0;
}

// A type may be a name or a list of names: {"type": ["object", "null"]} counts as an object here,
// so nullable objects are held to the object rules too.
bool has_type(const ordered_json& node, const std::string& name) {
  if (!node.contains("type")) return false;
  const auto& type = node["type"];
  if (type.is_string()) return type.get<std::string>() == name;
  if (type.is_array()) return std::find(type.begin(), type.end(), name) != type.end();
  return false;
}

// Walks the schema depth first and returns the first refusal, or nullopt. context holds the path
// from the root to the current node; when a refusal comes back, the path is left in place so that
// the caller can print where it happened.
std::optional<std::string> openai_node_refusal(const ordered_json& node, std::vector<std::string>& context) {
  if (!node.is_object()) return "schema must be a JSON object.";
  static const std::set<std::string> permitted = {"type",
                                                  "properties",
                                                  "required",
                                                  "additionalProperties",
                                                  "items",
                                                  "enum",
                                                  "const",
                                                  "anyOf",
                                                  "$defs",
                                                  "$ref",
                                                  "description",
                                                  "pattern",
                                                  "multipleOf",
                                                  "minimum",
                                                  "maximum",
                                                  "exclusiveMinimum",
                                                  "exclusiveMaximum",
                                                  "minItems",
                                                  "maxItems",
                                                  "format"};
  for (const auto& [key, value] : node.items()) {
    // This is a list of what may appear, so an unlisted keyword such as minLength or default is
    // refused by name.
    if (!permitted.count(key)) return quoted(key) + " is not permitted.";
    // A bad format value is reported under the keyword's name, not the value's: "uri" gives
    // 'format' is not permitted.
    if (key == "format" && !(value.is_string() && is_openai_format(value.get<std::string>()))) {
      return quoted(key) + " is not permitted.";
    }
  }
  // Strict mode wants closed objects whose properties are all required, so an optional value has
  // to be expressed as nullable and still be listed.
  if (has_type(node, "object")) {
    if (!node.contains("additionalProperties") || node["additionalProperties"] != false) {
      return std::string("'additionalProperties' is required to be supplied and to be false.");
    }
    const ordered_json properties = node.contains("properties") ? node["properties"] : ordered_json::object();
    // A missing list becomes null, which fails the array test below at the first property. An
    // object without properties passes without a list.
    const ordered_json required = node.contains("required") ? node["required"] : ordered_json();
    for (const auto& [name, child] : properties.items()) {
      if (!required.is_array() || std::find(required.begin(), required.end(), name) == required.end()) {
        return "'required' is required to be supplied and to be an array including every key in properties. "
               "Missing " +
               quoted(name) + ".";
      }
    }
  }
  // Adds the steps to the path, checks the child and removes them again on success. On a refusal
  // it returns before the removal, which is what keeps the failing path in context.
  auto descend = [&](const std::vector<std::string>& steps, const ordered_json& child) -> std::optional<std::string> {
    for (const auto& step : steps) context.push_back(step);
    auto refusal = openai_node_refusal(child, context);
    if (refusal) return refusal;
    for (std::size_t i = 0; i < steps.size(); ++i) context.pop_back();
    return std::nullopt;
  };
  if (node.contains("properties") && node["properties"].is_object()) {
    for (const auto& [name, child] : node["properties"].items()) {
      if (auto refusal = descend({quoted("properties"), quoted(name)}, child)) return refusal;
    }
  }
  if (node.contains("items")) {
    if (auto refusal = descend({quoted("items")}, node["items"])) return refusal;
  }
  if (node.contains("anyOf") && node["anyOf"].is_array()) {
    // The branch number goes in without quotes, as Python prints an integer: ('properties', 'pay',
    // 'anyOf', 1).
    for (std::size_t i = 0; i < node["anyOf"].size(); ++i) {
      if (auto refusal = descend({quoted("anyOf"), std::to_string(i)}, node["anyOf"][i])) return refusal;
    }
  }
  if (node.contains("$defs") && node["$defs"].is_object()) {
    for (const auto& [name, child] : node["$defs"].items()) {
      if (auto refusal = descend({quoted("$defs"), quoted(name)}, child)) return refusal;
    }
  }
  return std::nullopt;
}

// Works the other way round from the OpenAI check: it names what is refused and lets unknown
// keywords pass. A node is checked before its children, and the first refusal ends the walk. It
// reports no path.
std::optional<std::string> anthropic_node_refusal(const ordered_json& node) {
  if (!node.is_object()) return std::string("schema nodes must be objects");
  for (const char* keyword : {"oneOf", "not"}) {
    if (node.contains(keyword)) return std::string("'") + keyword + "' is not supported";
  }
  // A nullable value therefore has to carry its types inside the branches of anyOf, with none
  // beside it.
  if (node.contains("anyOf") && (node.contains("type") || node.contains("properties"))) {
    return std::string("'anyOf' cannot be combined with 'type' or 'properties' in the same schema");
  }
  if (node.contains("additionalProperties") && node["additionalProperties"] != false) {
    return std::string("For 'object' type, 'additionalProperties' must be explicitly set to false");
  }
  if (node.contains("enum")) {
    for (const auto& value : node["enum"]) {
      if (value.is_object() || value.is_array())
        return std::string("enum values must be strings, numbers, booleans or null");
    }
  }
  // A type given as a list leaves this empty, so the array and string rules below are skipped for
  // such a node and the keyword message says "this type".
  const std::string type = node.contains("type") && node["type"].is_string() ? node["type"].get<std::string>() : "";
  if (type == "array" && node.contains("minItems") && !(node["minItems"] == 0 || node["minItems"] == 1)) {
    return std::string("For 'array' type, 'minItems' values other than 0 or 1 are not supported");
  }
  if (type == "string" && node.contains("format") &&
      !(node["format"].is_string() && is_anthropic_format(node["format"].get<std::string>()))) {
    return "For 'string' type, format " + node["format"].dump() + " is not supported";
  }
  // Offending keywords are gathered first so that one message names them together. Sorting makes
  // the text independent of the table order: an integer with minimum and maximum gives "For
  // 'integer' type, properties maximum, minimum are not supported".
  std::vector<std::string> refused;
  for (const char* keyword :
       {"minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf", "minLength", "maxLength",
        "maxItems", "uniqueItems", "minContains", "maxContains", "minProperties", "maxProperties"}) {
    if (node.contains(keyword)) refused.emplace_back(keyword);
  }
  if (!refused.empty()) {
    std::sort(refused.begin(), refused.end());
    const std::string what = type.empty() ? std::string("this") : "'" + type + "'";
    if (refused.size() == 1) return "For " + what + " type, property '" + refused[0] + "' is not supported";
    std::string list;
    for (std::size_t i = 0; i < refused.size(); ++i) list += (i ? ", " : "") + refused[i];
    return "For " + what + " type, properties " + list + " are not supported";
  }
  // Definitions are checked where they are declared, so a $ref needs no following and a recursive
  // schema cannot loop.
  for (const char* container : {"properties", "$defs", "definitions"}) {
    if (node.contains(container) && node[container].is_object()) {
      for (const auto& [name, child] : node[container].items()) {
        if (auto refusal = anthropic_node_refusal(child)) return refusal;
      }
    }
  }
  if (node.contains("items")) {
    if (auto refusal = anthropic_node_refusal(node["items"])) return refusal;
  }
  for (const char* list : {"anyOf", "allOf"}) {
    if (node.contains(list) && node[list].is_array()) {
      for (const auto& child : node[list]) {
        if (auto refusal = anthropic_node_refusal(child)) return refusal;
      }
    }
  }
  return std::nullopt;
}

// Returns a set so that the comparison with an answer's keys ignores their order. A schema without
// properties gives an empty set.
std::set<std::string> property_names(const ordered_json& schema) {
  std::set<std::string> names;
  if (schema.is_object() && schema.contains("properties") && schema["properties"].is_object()) {
    for (const auto& [name, child] : schema["properties"].items()) names.insert(name);
  }
  return names;
}

std::set<std::string> object_keys(const ordered_json& value) {
  std::set<std::string> names;
  if (value.is_object()) {
    for (const auto& [name, child] : value.items()) names.insert(name);
  }
  return names;
}

// Shows the first three and last four characters, so "sk-abcdefgh" becomes "sk-****efgh". Keys of
// up to 8 characters are hidden whole, since those seven would give nearly everything away.
std::string masked(const std::string& key) {
  if (key.size() <= 8) return "****";
  return key.substr(0, 3) + "****" + key.substr(key.size() - 4);
}

}  // namespace

// handle stores header names in lower case, so the argument must be lower case as well. A missing
// header and an empty one both give an empty string.
std::string FakeAiRequest::header(const std::string& lower_case_name) const {
  auto it = headers.find(lower_case_name);
  return it == headers.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------------------

struct FakeAi::Impl {
  httplib::Server server;
  std::thread thread;
  // Mutable because request_log_json is const and still has to lock.
  mutable std::mutex mutex;
  // Signalled by the destructor together with stopping, so that a delayed reply ends early instead
  // of holding up the shutdown.
  std::condition_variable stop_signal;
  bool stopping = false;

  // Purposes in the order in which they were first scripted. The answers map is sorted by name, so
  // it could not say which purpose came first when two match the same schema.
  std::vector<std::string> purpose_order;
  // Successive answers for a purpose, with the position of the next one in answer_index. The last
  // answer repeats once the list has run out.
  std::map<std::string, std::vector<ordered_json>> answers;
  std::map<std::string, std::size_t> answer_index;
  std::map<std::string, std::function<ordered_json(const FakeAiRequest&)>> computed;
  std::vector<Fault> faults;
  // Models that calls refuse as unknown and that the model lists leave out.
  std::set<std::string> missing;
  int openai_missing_status = 404;
  std::size_t anthropic_page_size = 1000;
  std::map<std::string, ordered_json> models;
  // The key expected per provider. Without an entry, a key is still required but its value is not
  // compared.
  std::map<std::string, std::string> keys;
  std::vector<FakeAiRequest> log;
  int sequence = 0;

  // No lock is needed here: the server thread does not exist yet.
  Impl() { reset_locked(); }

  // Puts the scripted state back to its starting values; the two numbers repeat the initial values
  // of their fields and must change together with them. The model lists are replaced, not emptied,
  // so listing works without a script.
  void reset_locked() {
    purpose_order.clear();
    answers.clear();
    answer_index.clear();
    computed.clear();
    faults.clear();
    missing.clear();
    openai_missing_status = 404;
    anthropic_page_size = 1000;
    keys.clear();
    log.clear();
    models["openai"] = ordered_json::parse(R"([
      {"id": "gpt-5-mini", "object": "model", "created": 1754425928, "owned_by": "system"},
      {"id": "gpt-5-mini-2025-08-07", "object": "model", "created": 1754425777, "owned_by": "system"},
      {"id": "gpt-5", "object": "model", "created": 1754425000, "owned_by": "system"},
      {"id": "text-embedding-3-small", "object": "model", "created": 1705948997, "owned_by": "system"}])");
    models["anthropic"] = ordered_json::parse(R"([
      {"type": "model", "id": "claude-sonnet-4-5", "display_name": "Claude Sonnet 4.5", "created_at": "2025-09-29T00:00:00Z"},
      {"type": "model", "id": "claude-sonnet-4-5-20250929", "display_name": "Claude Sonnet 4.5", "created_at": "2025-09-29T00:00:00Z"},
      {"type": "model", "id": "claude-haiku-4-5-20251001", "display_name": "Claude Haiku 4.5", "created_at": "2025-10-15T00:00:00Z"}])");
  }

  // Scripting a purpose again keeps its first position. The caller must hold the mutex.
  void remember_purpose(const std::string& purpose) {
    if (std::find(purpose_order.begin(), purpose_order.end(), purpose) == purpose_order.end()) {
      purpose_order.push_back(purpose);
    }
  }

  // Adds a script to the current state. Answers replace those of the same purpose and start over,
  // model lists and keys replace those of the same provider, while faults and missing models pile
  // up. Sections left out change nothing. An exception part way leaves the sections before it
  // applied.
  void apply_script_locked(const ordered_json& script) {
    if (!script.is_object()) throw std::invalid_argument("A fake AI script must be a JSON object.");
    if (script.contains("answers")) {
      for (const auto& [purpose, value] : script["answers"].items()) {
        std::vector<ordered_json> list;
        // An array means a series of answers, so an answer that is itself an array has to be
        // wrapped in another one.
        if (value.is_array()) {
          for (const auto& item : value) list.push_back(item);
        } else {
          list.push_back(value);
        }
        answers[purpose] = std::move(list);
        answer_index[purpose] = 0;
        remember_purpose(purpose);
      }
    }
    if (script.contains("faults")) {
      for (const auto& item : script["faults"]) add_fault_locked(item);
    }
    if (script.contains("missing_models")) {
      for (const auto& model : script["missing_models"]) missing.insert(model.get<std::string>());
    }
    if (script.contains("openai_missing_model_status")) {
      openai_missing_status = script["openai_missing_model_status"].get<int>();
    }
    if (script.contains("anthropic_page_size")) {
      // At least 1: with 0 a page would be empty while has_more stayed true, and a client
      // following the pages would not get on.
      anthropic_page_size = std::max<std::size_t>(1, script["anthropic_page_size"].get<std::size_t>());
    }
    if (script.contains("models")) {
      for (const auto& [provider, list] : script["models"].items()) models[provider] = list;
    }
    if (script.contains("keys")) {
      for (const auto& [provider, key] : script["keys"].items()) keys[provider] = key.get<std::string>();
    }
  }

  void add_fault_locked(const ordered_json& item) {
    // With a kind alone, the fault strikes once, at the next call to either provider that is not a
    // model list.
    Fault fault;
    fault.kind = item.value("kind", "");
    fault.provider = item.value("provider", "");
    fault.purpose = item.value("purpose", "");
    fault.times = item.value("times", 1);
    fault.status = item.value("status", 500);
    fault.retry_after = item.value("retry_after", "");
    fault.delay_ms = item.value("delay_ms", 0);
    fault.message = item.value("message", fault.message);
    // Checked before the fault is added, so a script entry without a kind leaves the list as it
    // was.
    if (fault.kind.empty()) throw std::invalid_argument("A fake AI fault needs a kind.");
    faults.push_back(fault);
  }

  // The first fault for this call, used up by one.
  std::optional<Fault> take_fault_locked(const std::string& provider, const std::string& purpose) {
    // Kinds that exist in the Anthropic reply format alone. An OpenAI call passes over them
    // without using them up, so they wait for an Anthropic call.
    static const std::set<std::string> anthropic_only = {"pause_turn", "fenced", "model_context_window_exceeded"};
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->provider.empty() && it->provider != provider) continue;
      if (provider == "openai" && anthropic_only.count(it->kind)) continue;
      // Model lists take a fault that names "models" and no other. For other calls an empty
      // purpose fits, so a general fault is not spent on a client that lists models first.
      if (purpose == "models" ? it->purpose != "models" : (!it->purpose.empty() && it->purpose != purpose)) continue;
      // Copied first, because the erase below destroys the element that the iterator points to.
      Fault fault = *it;
      // With times 2, the first call leaves 1 and the second reaches 0 and removes the fault. Zero
      // or a negative number is not counted down, so the fault stays.
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  // An Anthropic request carries no schema name, so the purpose is read from the schema. The
  // property names must equal the keys of a purpose's first scripted answer, in whatever order; if
  // two purposes fit, the one scripted first wins. Fixed property names decide when no answer
  // fits, and an empty string means unrecognized.
  std::string anthropic_purpose_locked(const ordered_json& schema) const {
    const auto names = property_names(schema);
    for (const auto& purpose : purpose_order) {
      const auto found = answers.find(purpose);
      if (found != answers.end() && !found->second.empty() && object_keys(found->second.front()) == names) {
        return purpose;
      }
    }
    if (names.count("job_titles")) return "job_title_suggestions";
    if (names.count("positive_patterns")) return "learned_preferences";
    if (names.count("score") || names.count("requirements")) return "job_evaluation";
    return {};
  }

  std::optional<ordered_json> scripted_answer_locked(const std::string& purpose) {
    const auto found = answers.find(purpose);
    if (found == answers.end() || found->second.empty()) return std::nullopt;
    std::size_t& index = answer_index[purpose];
    // The index runs on past the end and is capped here: answers A and B are given as A, B, B, B.
    const ordered_json value = found->second[std::min(index, found->second.size() - 1)];
    ++index;
    return value;
  }

  // Looks for an answer in three steps: the scripted list, then a computed answer, then a sample
  // built from the schema. A scripted answer therefore hides a function set for the same purpose.
  ordered_json answer_for(const FakeAiRequest& request, const ordered_json& schema) {
    std::function<ordered_json(const FakeAiRequest&)> make;
    {
      std::lock_guard lock(mutex);
      if (auto value = scripted_answer_locked(request.purpose)) return *value;
      const auto found = computed.find(request.purpose);
      // The function is copied under the lock and run after its release. It may then call
      // requests() or other methods of the fake, which would deadlock on this non-recursive mutex.
      if (found != computed.end()) make = found->second;
    }
    if (make) return make(request);
    return sample_for_schema(schema);
  }

  // Turns the kinds that fail a whole request into an error reply. nullopt means that there is no
  // fault or that its kind, such as slow or max_tokens, shapes an otherwise successful answer,
  // which the caller handles.
  std::optional<Reply> fault_reply(const std::optional<Fault>& fault, const std::string& provider) {
    if (!fault) return std::nullopt;
    const bool openai = provider == "openai";
    // The two helpers take their arguments in different orders; this wrapper hides that from the
    // cases below.
    auto error = [&](int status, const std::string& type, const std::string& message) {
      return openai ? openai_error(status, message, type, nullptr) : anthropic_error(status, type, message);
    };
    if (fault->kind == "status") {
      // The type follows the status: 500 and above is the service's own error, anything lower
      // blames the request.
      return error(fault->status,
                   fault->status >= 500 ? (openai ? "server_error" : "api_error") : "invalid_request_error",
                   fault->message);
    }
    if (fault->kind == "rate_limited") {
      Reply reply =
          openai ? openai_error(429, "Rate limit reached for requests.", "requests", "rate_limit_exceeded")
                 : anthropic_error(429, "rate_limit_error", "Number of request tokens has exceeded your rate limit.");
      // The header is sent when the script gave a value and left out otherwise, so clients can be
      // tested with and without it.
      if (!fault->retry_after.empty()) reply.headers.emplace_back("retry-after", fault->retry_after);
      return reply;
    }
    if (fault->kind == "server_error") {
      return openai
                 ? openai_error(500, "The server had an error while processing your request.", "server_error", nullptr)
                 : anthropic_error(500, "api_error", "Internal server error");
    }
    // The services report this state differently: 503 for OpenAI, 529 for Anthropic.
    if (fault->kind == "overloaded") {
      return openai ? openai_error(503, "The server is overloaded or not ready yet.", "server_error", nullptr)
                    : anthropic_error(529, "overloaded_error", "Overloaded");
    }
    return std::nullopt;
  }

  // Returns true when the call may go on; otherwise reply holds the finished 401. "Bearer " is 7
  // characters, so a header no longer than that has no key in it.
  bool check_openai_key(const FakeAiRequest& request, Reply& reply) {
    const std::string authorization = request.header("authorization");
    if (authorization.rfind("Bearer ", 0) != 0 || authorization.size() <= 7) {
      reply = openai_error(401,
                           "You didn't provide an API key. You need to provide your API key in an Authorization header "
                           "using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                           "invalid_request_error", nullptr);
      return false;
    }
    const std::string key = authorization.substr(7);
    std::lock_guard lock(mutex);
    const auto expected = keys.find("openai");
    if (expected != keys.end() && expected->second != key) {
      reply = openai_error(401, "Incorrect API key provided: " + masked(key) + ".", "invalid_request_error",
                           "invalid_api_key");
      return false;
    }
    return true;
  }

  bool check_anthropic_key(const FakeAiRequest& request, Reply& reply) {
    std::string key = request.header("x-api-key");
    const std::string authorization = request.header("authorization");
    // A bearer token is accepted in place of x-api-key, but is looked at when that header is empty
    // or missing, not otherwise.
    if (key.empty() && authorization.rfind("Bearer ", 0) == 0) key = authorization.substr(7);
    const std::string version = request.header("anthropic-version");
    if (key.empty()) {
      reply = anthropic_error(401, "authentication_error", "x-api-key header is required");
      return false;
    }
    // This stands between the two key checks, so a request with a wrong key and no version header
    // gets the 400 for the version, not the 401.
    if (version != "2023-06-01" && version != "2026-10-21") {
      reply = anthropic_error(400, "invalid_request_error", "anthropic-version: header is required");
      return false;
    }
    std::lock_guard lock(mutex);
    const auto expected = keys.find("anthropic");
    if (expected != keys.end() && expected->second != key) {
      reply = anthropic_error(401, "authentication_error", "invalid x-api-key");
      return false;
    }
    return true;
  }

  // Both providers share the key check, the fault and the filter; after that OpenAI gets the whole
  // list at once, while Anthropic gets it in pages.
  Reply list_models(FakeAiRequest& request) {
    Reply reply;
    if (request.provider == "openai" ? !check_openai_key(request, reply) : !check_anthropic_key(request, reply)) {
      return reply;
    }
    ordered_json list;
    std::optional<Fault> fault;
    {
      // The list is copied under the lock, so a script arriving meanwhile cannot change it while
      // the reply is built.
      std::lock_guard lock(mutex);
      fault = take_fault_locked(request.provider, "models");
      list = ordered_json::array();
      for (const auto& model : models[request.provider]) {
        if (!missing.count(model.value("id", ""))) list.push_back(model);
      }
    }
    if (auto failure = fault_reply(fault, request.provider)) return *failure;
    if (request.provider == "openai") {
      reply.body = {{"object", "list"}, {"data", list}};
      return reply;
    }
    std::size_t limit = 20;
    std::size_t page_size = 1000;
    {
      std::lock_guard lock(mutex);
      page_size = anthropic_page_size;
    }
    httplib::Params params;
    httplib::detail::parse_query_text(request.query, params);
    // The requested limit is held between 1 and 1000. Text that is not a number makes stoul throw,
    // which handle answers with a 500.
    if (params.count("limit")) limit = std::clamp<std::size_t>(std::stoul(params.find("limit")->second), 1, 1000);
    std::size_t start = 0;
    if (params.count("after_id")) {
      const std::string after = params.find("after_id")->second;
      for (std::size_t i = 0; i < list.size(); ++i) {
        // The page starts behind the named model. An id that is not in the list leaves start at 0
        // and gives the first page.
        if (list[i].value("id", "") == after) start = i + 1;
      }
    }
    // The scripted page size can force paging however much the client asks for. With three models
    // and a size of 2, the first page has two and has_more is true; after the second id, start is
    // 2, one model follows and 2 + 1 < 3 is false.
    limit = std::min(limit, page_size);
    ordered_json page = ordered_json::array();
    for (std::size_t i = start; i < list.size() && page.size() < limit; ++i) page.push_back(list[i]);
    const bool more = start + page.size() < list.size();
    // An empty page has null ids, since there is no first or last model to name.
    reply.body = {{"data", page},
                  {"has_more", more},
                  {"first_id", page.empty() ? ordered_json() : page.front()["id"]},
                  {"last_id", page.empty() ? ordered_json() : page.back()["id"]}};
    return reply;
  }

  // Checks run in a fixed order: key, body, model, input, then the answer format. The fault is
  // taken after them, so a malformed request gets its own error and leaves the fault for the next
  // valid call.
  Reply openai_responses(FakeAiRequest& request) {
    Reply reply;
    if (!check_openai_key(request, reply)) return reply;
    const ordered_json& body = request.json;
    if (!body.is_object()) {
      return openai_error(400, "We could not parse the JSON body of your request.", "invalid_request_error", nullptr);
    }
    if (!body.contains("model") || !body["model"].is_string() || body["model"].get<std::string>().empty()) {
      return openai_error(400, "Missing required parameter: 'model'.", "invalid_request_error",
                          "missing_required_parameter", "model");
    }
    const std::string model = request.model;
    {
      std::lock_guard lock(mutex);
      if (missing.count(model)) {
        // The two forms differ in status, wording and param, so clients can be tested against both
        // ways of reporting an unknown model.
        if (openai_missing_status == 400) {
          return openai_error(400, "The requested model '" + model + "' does not exist.", "invalid_request_error",
                              "model_not_found", "model");
        }
        return openai_error(404, "The model `" + model + "` does not exist or you do not have access to it.",
                            "invalid_request_error", "model_not_found");
      }
    }
    if (!body.contains("input")) {
      return openai_error(400, "Missing required parameter: 'input'.", "invalid_request_error",
                          "missing_required_parameter", "input");
    }
    // A request without a format is accepted. The schema then stays null, and without a scripted
    // or computed answer the text is an empty object.
    const ordered_json format = body.contains("text") && body["text"].is_object() && body["text"].contains("format")
                                    ? body["text"]["format"]
                                    : ordered_json();
    ordered_json schema;
    if (!format.is_null()) {
      if (!format.is_object() || format.value("type", "") != "json_schema") {
        return openai_error(400, "Invalid value for 'text.format.type'.", "invalid_request_error", "invalid_value",
                            "text.format.type");
      }
      const std::string name = format.value("name", "");
      // Static, so the pattern is compiled once. The same name is the purpose under which handle
      // logged the request.
      static const std::regex name_pattern("^[a-zA-Z0-9_-]{1,64}$");
      if (!std::regex_match(name, name_pattern)) {
        return openai_error(400, "Invalid 'text.format.name': string does not match pattern.", "invalid_request_error",
                            "invalid_value", "text.format.name");
      }
      if (!format.contains("schema") || !format["schema"].is_object()) {
        return openai_error(400, "Missing required parameter: 'text.format.schema'.", "invalid_request_error",
                            "missing_required_parameter", "text.format.schema");
      }
      schema = format["schema"];
      // Schema rules apply to strict requests; without strict, the schema is taken as it is.
      if (format.value("strict", false)) {
        if (auto refusal = openai_schema_refusal(schema, name)) {
          return openai_error(400, *refusal, "invalid_request_error", "invalid_json_schema", "text.format.schema");
        }
      }
    }
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      fault = take_fault_locked("openai", request.purpose);
    }
    if (auto failure = fault_reply(fault, "openai")) return *failure;
    // The delay is noted here and waited out in handle, when the reply is complete.
    if (fault && fault->kind == "slow") reply.delay = std::chrono::milliseconds(fault->delay_ms);

    // The answer travels as JSON text inside the JSON reply, so the client parses twice. It is
    // fetched before the faults below change the text, so a refused or garbled call still uses up
    // one scripted answer.
    std::string text = answer_for(request, schema).dump();
    std::string status = "completed";
    ordered_json incomplete = nullptr;
    ordered_json part = {{"type", "output_text"}, {"annotations", ordered_json::array()}, {"text", text}};
    if (fault && fault->kind == "not_json") part["text"] = "Here is the answer you asked for.";
    if (fault && fault->kind == "max_tokens") {
      // Cutting the text in half leaves JSON that does not parse: {"score":83} has 12 characters
      // and becomes {"scor. The status and reason tell the client why.
      part["text"] = text.substr(0, text.size() / 2);
      status = "incomplete";
      incomplete = {{"reason", "max_output_tokens"}};
    }
    if (fault && fault->kind == "refusal") part = {{"type", "refusal"}, {"refusal", "I can't help with that."}};
    const int id = ++sequence;
    // A reasoning item stands before the message, so a client has to look for the message by type
    // and cannot take the first output item.
    reply.body = {{"id", "resp_fake" + std::to_string(id)},
                  {"object", "response"},
                  {"created_at", 1741476542},
                  {"status", status},
                  {"error", nullptr},
                  {"incomplete_details", incomplete},
                  {"model", model},
                  {"output",
                   {{{"id", "rs_fake" + std::to_string(id)}, {"type", "reasoning"}, {"summary", ordered_json::array()}},
                    {{"id", "msg_fake" + std::to_string(id)},
                     {"type", "message"},
                     {"status", status},
                     {"role", "assistant"},
                     {"content", {part}}}}},
                  {"text", body.contains("text") ? body["text"] : ordered_json()},
                  {"usage", {{"input_tokens", 100}, {"output_tokens", 20}, {"total_tokens", 120}}}};
    reply.headers.emplace_back("x-request-id", "req_fake_openai");
    return reply;
  }

  // Follows the same order as the OpenAI call: key, body, model, schema, and then the fault, which
  // a request refused earlier does not use up.
  Reply anthropic_messages(FakeAiRequest& request) {
    Reply reply;
    if (!check_anthropic_key(request, reply)) return reply;
    const ordered_json& body = request.json;
    if (!body.is_object()) return anthropic_error(400, "invalid_request_error", "Request body is not valid JSON.");
    for (const char* field : {"model", "max_tokens", "messages"}) {
      if (!body.contains(field))
        return anthropic_error(400, "invalid_request_error", std::string(field) + ": Field required");
    }
    // The field must be a JSON integer, so 100.0 and "100" are refused as well as 0.
    if (!body["max_tokens"].is_number_integer() || body["max_tokens"].get<long long>() < 1) {
      return anthropic_error(400, "invalid_request_error", "max_tokens: Input should be a valid integer");
    }
    if (!body["messages"].is_array() || body["messages"].empty()) {
      return anthropic_error(400, "invalid_request_error", "messages: at least one message is required");
    }
    const std::string model = request.model;
    {
      std::lock_guard lock(mutex);
      if (missing.count(model)) return anthropic_error(404, "not_found_error", "model: " + model);
    }
    ordered_json schema;
    // Without output_config the schema stays null and the purpose is empty, so the default answer
    // is an empty object.
    if (body.contains("output_config")) {
      if (body.contains("output_format")) {
        return anthropic_error(400, "invalid_request_error",
                               "output_format and output_config.format cannot both be set");
      }
      const ordered_json& config = body["output_config"];
      if (!config.is_object() || !config.contains("format") || !config["format"].is_object() ||
          config["format"].value("type", "") != "json_schema" || !config["format"].contains("schema")) {
        return anthropic_error(400, "invalid_request_error", "output_config.format: invalid format");
      }
      schema = config["format"]["schema"];
      if (auto refusal = anthropic_schema_refusal(schema)) {
        return anthropic_error(400, "invalid_request_error", "output_config.format.schema: " + *refusal);
      }
    }
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      fault = take_fault_locked("anthropic", request.purpose);
    }
    if (auto failure = fault_reply(fault, "anthropic")) return *failure;
    if (fault && fault->kind == "slow") reply.delay = std::chrono::milliseconds(fault->delay_ms);

    const int id = ++sequence;
    std::string stop_reason = "end_turn";
    ordered_json content = ordered_json::array();
    // No answer is fetched on this path. The scripted one is still waiting when the client sends
    // its continuation, which is then answered as a normal call once the fault is used up.
    if (fault && fault->kind == "pause_turn") {
      stop_reason = "pause_turn";
      content.push_back({{"type", "text"}, {"text", "Let me look that up."}});
      content.push_back({{"type", "server_tool_use"},
                         {"id", "srvtoolu_fake" + std::to_string(id)},
                         {"name", "web_search"},
                         {"input", {{"query", "fake search"}}}});
    } else {
      std::string text = answer_for(request, schema).dump();
      if (fault && fault->kind == "fenced") text = "```json\n" + text + "\n```";
      if (fault && fault->kind == "not_json") text = "Here is the answer you asked for.";
      if (fault && (fault->kind == "max_tokens" || fault->kind == "model_context_window_exceeded")) {
        text = text.substr(0, text.size() / 2);
        // Both kinds are spelled like the stop reason they stand for, so the kind can be passed on
        // as it is.
        stop_reason = fault->kind;
      }
      // The text block stays in the reply, so a client has to read stop_reason to notice the
      // refusal. The OpenAI form replaces the text instead.
      if (fault && fault->kind == "refusal") stop_reason = "refusal";
      // A continuation starts where the paused turn stopped.
      content.push_back({{"type", "text"}, {"text", text}});
    }
    reply.body = {{"id", "msg_fake" + std::to_string(id)},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"model", model},
                  {"content", content},
                  {"stop_reason", stop_reason},
                  {"stop_sequence", nullptr},
                  {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}};
    if (stop_reason == "refusal")
      reply.body["stop_details"] = {{"type", "refusal"}, {"category", nullptr}, {"explanation", nullptr}};
    reply.headers.emplace_back("request-id", "req_fake_anthropic");
    return reply;
  }

  // Takes the lock itself, so it must not be called with the mutex held.
  ordered_json request_log_json() const {
    ordered_json out = ordered_json::array();
    std::lock_guard lock(mutex);
    for (const auto& request : log) {
      ordered_json headers = ordered_json::object();
      for (const auto& [name, value] : request.headers) headers[name] = value;
      out.push_back({{"provider", request.provider},
                     {"method", request.method},
                     {"path", request.path},
                     {"query", request.query},
                     {"purpose", request.purpose},
                     {"model", request.model},
                     {"headers", headers},
                     {"body", request.json.is_null() ? ordered_json(request.body) : request.json}});
    }
    return out;
  }

  // Runs on the server's pool threads, several at a time. Control paths are dealt with first and
  // return early: they need no key and do not appear in the request log.
  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    if (req.path.rfind("/_fake/", 0) == 0) {
      try {
        if (req.path == "/_fake/requests") {
          reply.body = request_log_json();
        } else if (req.path == "/_fake/script" && req.method == "POST") {
          // Parsed before the lock is taken. Invalid JSON, like a script that cannot be applied,
          // ends in the 400 below.
          const auto script = ordered_json::parse(req.body);
          std::lock_guard lock(mutex);
          apply_script_locked(script);
          reply.body = {{"ok", true}};
        } else if (req.path == "/_fake/reset" && req.method == "POST") {
          std::lock_guard lock(mutex);
          reset_locked();
          reply.body = {{"ok", true}};
        } else {
          reply.status = 404;
          reply.body = {{"ok", false}, {"error", "Unknown control path."}};
        }
      } catch (const std::exception& failure) {
        reply.status = 400;
        reply.body = {{"ok", false}, {"error", failure.what()}};
      }
      res.status = reply.status;
      res.set_content(reply.body.dump(), "application/json");
      return;
    }

    FakeAiRequest request;
    std::string rest = req.path;
    if (rest.rfind("/openai", 0) == 0) {
      request.provider = "openai";
      // Removes the prefix, so the rest compares with the service's own path: /openai/v1/responses
      // becomes /v1/responses. Without a known prefix the provider stays empty.
      rest = rest.substr(7);
    } else if (rest.rfind("/anthropic", 0) == 0) {
      request.provider = "anthropic";
      rest = rest.substr(10);
    }
    request.method = req.method;
    request.path = rest;
    // The query is taken from the raw target and stays undecoded; list_models decodes it when it
    // needs the parameters.
    const auto question = req.target.find('?');
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    // Lower-case names make lookups independent of how the client wrote them. Of a repeated header
    // the last value remains.
    for (const auto& [name, value] : req.headers) request.headers[lower(name)] = value;
    request.body = req.body;
    request.at = std::chrono::steady_clock::now();
    if (!req.body.empty()) {
      try {
        request.json = ordered_json::parse(req.body);
      } catch (const std::exception&) {
        // A body that does not parse is no error at this point: null marks it, the log falls back
        // to the raw text, and the provider's method sends the 400.
        request.json = nullptr;
      }
    }
    if (request.json.is_object()) {
      if (request.json.contains("model") && request.json["model"].is_string()) {
        request.model = request.json["model"].get<std::string>();
      }
      if (request.provider == "openai") {
        const auto& text = request.json.contains("text") ? request.json["text"] : ordered_json();
        if (text.is_object() && text.contains("format") && text["format"].is_object()) {
          // OpenAI requests name their schema, and that name serves as the purpose.
          request.purpose = text["format"].value("name", "");
        }
      } else if (request.provider == "anthropic") {
        const auto& config = request.json.contains("output_config") ? request.json["output_config"] : ordered_json();
        if (config.is_object() && config.contains("format") && config["format"].is_object() &&
            config["format"].contains("schema")) {
          std::lock_guard lock(mutex);
          // Worked out before the request is logged and answered, since faults and answers are
          // both chosen by purpose.
          request.purpose = anthropic_purpose_locked(config["format"]["schema"]);
        }
      }
    }
    {
      std::lock_guard lock(mutex);
      // Logged before it is answered, so refused, failed and still delayed requests show up as
      // well.
      log.push_back(request);
    }

    try {
      if (request.provider == "openai" && request.path == "/v1/responses" && req.method == "POST") {
        reply = openai_responses(request);
      } else if (request.provider == "anthropic" && request.path == "/v1/messages" && req.method == "POST") {
        reply = anthropic_messages(request);
      } else if (!request.provider.empty() && request.path == "/v1/models" && req.method == "GET") {
        reply = list_models(request);
      } else if (request.provider == "anthropic") {
        reply = anthropic_error(404, "not_found_error", "Not Found");
      } else {
        // Also covers paths without a provider prefix, which get the OpenAI form of the error.
        reply = openai_error(404, "Invalid URL (" + req.method + " " + rest + ")", "invalid_request_error", nullptr);
      }
    } catch (const std::exception& failure) {
      // An exception from the methods above, such as one from a computed answer, becomes a 500 in
      // the provider's own form, so the client sees a service error.
      reply = request.provider == "anthropic"
                  ? anthropic_error(500, "api_error", std::string("Fake server fault: ") + failure.what())
                  : openai_error(500, std::string("Fake server fault: ") + failure.what(), "server_error", nullptr);
    }
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // wait_for releases the mutex while it waits, so other requests are served during a slow
      // one. The predicate ends the wait at once when the server is stopping.
      stop_signal.wait_for(lock, reply.delay, [&] { return stopping; });
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body.dump(), "application/json");
  }
};

// Returns when the server accepts requests, or throws. The port is bound before the thread starts,
// so its number is known and a failure to bind is reported here.
FakeAi::FakeAi() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  // Answers leave exactly as built: no compression by the library.
  impl_->server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The handler sees the request after this, so the header is missing from the request log too.
    const_cast<httplib::Headers&>(req.headers).erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  impl_->server.set_keep_alive_timeout(2);
  // Each kept-alive connection holds a thread: enough for every request in flight.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  impl_->server.set_tcp_nodelay(true);
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("The fake AI server could not bind a port.");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server.is_running()) {
    if (std::chrono::steady_clock::now() > give_up) {
      impl_->server.stop();
      // The thread must be joined before the throw: the destructor does not run for an object
      // whose constructor failed, and destroying a joinable std::thread ends the program.
      impl_->thread.join();
      throw std::runtime_error("The fake AI server did not start.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Sets stopping under the mutex, so that a waiting reply cannot miss it between its check and its
// sleep, then wakes the delayed replies. Stopping the server and joining come last; without the
// wake-up the join would last as long as the longest delay.
FakeAi::~FakeAi() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeAi::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Maps the real origins to this server. The suffixes are the prefixes that handle uses to tell the
// providers apart, so both places must agree.
nlohmann::json FakeAi::endpoints() const {
  return {{"https://api.openai.com", base_url() + "/openai"}, {"https://api.anthropic.com", base_url() + "/anthropic"}};
}

// The rewrites apply to the whole process and outlive this object: the destructor does not undo
// them, so remove_rewrites has to be called.
void FakeAi::install_rewrites() const {
  http::override_process_rewrites_for_tests(http::EndpointRewrites(endpoints()));
}

void FakeAi::remove_rewrites() { http::override_process_rewrites_for_tests(http::EndpointRewrites()); }

void FakeAi::apply_script(const ordered_json& script) {
  std::lock_guard lock(impl_->mutex);
  impl_->apply_script_locked(script);
}

void FakeAi::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->reset_locked();
}

void FakeAi::answer(const std::string& purpose, const ordered_json& object) { answers(purpose, {object}); }

// Wraps the objects in an array, so they are read as a series, and goes through apply_script,
// which takes the lock; locking here as well would deadlock. An empty list leaves the purpose
// without scripted answers, and computed ones or the sample apply.
void FakeAi::answers(const std::string& purpose, const std::vector<ordered_json>& objects) {
  ordered_json list = ordered_json::array();
  for (const auto& object : objects) list.push_back(object);
  ordered_json script = {{"answers", ordered_json::object()}};
  script["answers"][purpose] = list;
  apply_script(script);
}

// The function runs on a server thread, so what it captures must outlive the calls and be guarded
// if shared. It does not help to recognize an Anthropic purpose: that needs a scripted answer or
// one of the fixed property names.
void FakeAi::answer_with(const std::string& purpose, std::function<ordered_json(const FakeAiRequest&)> make) {
  std::lock_guard lock(impl_->mutex);
  impl_->computed[purpose] = std::move(make);
}

void FakeAi::fault(const ordered_json& fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->add_fault_locked(fault);
}

void FakeAi::missing_model(const std::string& model) {
  std::lock_guard lock(impl_->mutex);
  impl_->missing.insert(model);
}

void FakeAi::set_models(const std::string& provider, const ordered_json& list) {
  std::lock_guard lock(impl_->mutex);
  impl_->models[provider] = list;
}

void FakeAi::expect_key(const std::string& provider, const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  impl_->keys[provider] = key;
}

// Returns a copy, so the caller can go through it while further requests arrive.
std::vector<FakeAiRequest> FakeAi::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// path is the one after the provider prefix, for example /v1/messages. Moving the entries out is
// fine, because the loop runs over a copy of the log.
std::vector<FakeAiRequest> FakeAi::requests_to(const std::string& provider, const std::string& path) const {
  std::vector<FakeAiRequest> out;
  for (auto& request : requests()) {
    if (request.provider == provider && request.path == path) out.push_back(std::move(request));
  }
  return out;
}

void FakeAi::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// Checks the root, which must be an object without anyOf, and then the tree. A property pay with
// minLength gives "In context=('properties', 'pay'), 'minLength' is not permitted."; a fault at
// the root itself shows the context as ().
std::optional<std::string> FakeAi::openai_schema_refusal(const ordered_json& schema, const std::string& name) {
  const std::string prefix = "Invalid schema for response_format '" + name + "': ";
  if (!schema.is_object() || !has_type(schema, "object") || schema.contains("anyOf")) {
    return prefix + "schema must be a JSON Schema of 'type: \"object\"', got 'type: \"" +
           (schema.is_object() && schema.contains("type") && schema["type"].is_string()
                ? schema["type"].get<std::string>()
                : std::string("None")) +
           "\"'.";
  }
  std::vector<std::string> context;
  if (auto refusal = openai_node_refusal(schema, context)) {
    return prefix + "In context=" + python_tuple(context) + ", " + *refusal;
  }
  return std::nullopt;
}

std::optional<std::string> FakeAi::anthropic_schema_refusal(const ordered_json& schema) {
  return anthropic_node_refusal(schema);
}

// Builds the same value for the same schema on each call. const comes first, then the first enum
// value, then the first branch of anyOf, and the type after those.
ordered_json FakeAi::sample_for_schema(const ordered_json& schema) {
  if (!schema.is_object()) return ordered_json::object();
  if (schema.contains("const")) return schema["const"];
  if (schema.contains("enum") && schema["enum"].is_array() && !schema["enum"].empty()) return schema["enum"][0];
  if (schema.contains("anyOf") && schema["anyOf"].is_array() && !schema["anyOf"].empty()) {
    return sample_for_schema(schema["anyOf"][0]);
  }
  std::string type;
  if (schema.contains("type")) {
    if (schema["type"].is_string()) type = schema["type"].get<std::string>();
    // Takes the first name that is not null, so ["null", "string"] gives text and not null.
    if (schema["type"].is_array()) {
      for (const auto& name : schema["type"]) {
        if (name.is_string() && name != "null") {
          type = name.get<std::string>();
          break;
        }
      }
    }
  }
  if (type == "object" || (type.empty() && schema.contains("properties"))) {
    ordered_json out = ordered_json::object();
    if (schema.contains("properties") && schema["properties"].is_object()) {
      // Properties are filled in whether or not they are required.
      for (const auto& [name, child] : schema["properties"].items()) out[name] = sample_for_schema(child);
    }
    return out;
  }
  if (type == "array") {
    ordered_json out = ordered_json::array();
    // Without minItems the array is empty. The cap of 100 below keeps a huge minimum from filling
    // memory.
    const long long count =
        schema.contains("minItems") && schema["minItems"].is_number() ? schema["minItems"].get<long long>() : 0;
    for (long long i = 0; i < std::min<long long>(count, 100); ++i) {
      out.push_back(schema.contains("items") ? sample_for_schema(schema["items"]) : ordered_json());
    }
    return out;
  }
  if (type == "integer" || type == "number") {
    // Returns the lower bound itself, keeping its integer or decimal form.
    if (schema.contains("minimum") && schema["minimum"].is_number()) return schema["minimum"];
    return 0;
  }
  if (type == "boolean") return false;
  if (type == "null") return nullptr;
  if (type == "string") {
    const std::string format = schema.value("format", "");
    if (format == "date") return "2026-01-01";
    if (format == "date-time") return "2026-01-01T00:00:00Z";
    const long long length =
        schema.contains("minLength") && schema["minLength"].is_number() ? schema["minLength"].get<long long>() : 0;
    // "sample" has 6 characters and serves for lengths up to 6. A minimum of 10 gives ten x, and
    // the cap is 1000.
    return length > 6 ? std::string(static_cast<std::size_t>(std::min<long long>(length, 1000)), 'x')
                      : std::string("sample");
  }
  // Reached for an unknown or missing type, which includes a node holding just a $ref, since
  // references are not followed.
  return nullptr;
}

}  // namespace bw::test
