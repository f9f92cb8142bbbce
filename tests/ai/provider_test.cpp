// Keys, the active provider, run overrides and the move of an old
// database's key, with the in-memory credential store.
#include <fstream>
#include <sstream>

#include "ai_fixture.h"
#include "foundation/errors.h"
#include "foundation/paths.h"

namespace bw::test {
namespace {

struct Row {
  std::string provider;
  std::optional<std::string> api_key;
  bool active;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows() {
  return with_unit_of_work([](UnitOfWork& uow) {
    std::vector<Row> out;
    SQLite::Statement query(uow.db(), "SELECT provider, api_key, active FROM ai_configuration ORDER BY provider");
    while (query.executeStep()) {
      out.push_back(
          {query.getColumn(0).getString(), optional_text(query.getColumn(1)), query.getColumn(2).getInt() != 0});
    }
    return out;
  });
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Refusal {
  std::string error;
  ErrorKind kind;
};

Refusal refusal_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserError& failure) {
    return {failure.what(), failure.kind()};
  } catch (const std::exception& failure) {
    return {std::string("other: ") + failure.what(), ErrorKind::internal};
  }
  return {"(no error)", ErrorKind::internal};
}

TEST(ProviderNames, DisplayNames) {
  EXPECT_EQ(get_provider_display_name("openai"), "OpenAI");
  EXPECT_EQ(get_provider_display_name("anthropic"), "Anthropic");
  EXPECT_EQ(get_provider_display_name("  Mistral "), "Mistral");
  EXPECT_EQ(SUPPORTED_PROVIDERS, (std::vector<std::string>{"openai", "anthropic"}));
}

TEST_F(AiTest, SaveApiKeyRefusesBadInputWithItsSentence) {
  const std::string openai_hint = "That doesn't look like a valid API key. OpenAI keys normally start with sk-.";
  const std::string anthropic_hint =
      "That doesn't look like a valid API key. Anthropic keys normally start with sk-ant-.";
  struct Case {
    std::string provider, key, error;
  };
  const std::vector<Case> cases = {
      {"mistral", OPENAI_KEY, "Unsupported AI provider: mistral"},
      {" Gemini ", OPENAI_KEY, "Unsupported AI provider: gemini"},
      {"openai", "   ", "API key cannot be empty."},
      {"openai", "sk-" + std::string(16, 'a'), openai_hint},  // 19 characters
      {"openai", "pk-" + std::string(30, 'a'), openai_hint},
      {"anthropic", "sk-proj-" + std::string(30, 'a'), anthropic_hint},
      {"anthropic", "sk-ant-" + std::string(12, 'a'), anthropic_hint},  // 19 characters
      {"openai", "sk-" + std::string(20, 'a') + "\r\nX-Other: 1", openai_hint},
      {"openai", "sk-" + std::string(10, 'a') + " " + std::string(10, 'b'), openai_hint},
  };
  for (const auto& c : cases) {
    const auto refusal = refusal_of([&] { save_api_key(c.provider, c.key); });
    EXPECT_EQ(refusal.error, c.error) << c.provider << " " << c.key;
    EXPECT_EQ(refusal.kind, ErrorKind::invalid_input) << c.key;
  }
  EXPECT_EQ(store->read("openai"), std::nullopt);
  EXPECT_EQ(store->read("anthropic"), std::nullopt);
}

TEST_F(AiTest, ShortestValidKeysAreStoredTrimmed) {
  save_api_key(" OpenAI ", "  sk-" + std::string(17, 'a') + "\n");
  EXPECT_EQ(store->read("openai"), "sk-" + std::string(17, 'a'));
  save_api_key("anthropic", "sk-ant-" + std::string(13, 'b'));
  EXPECT_EQ(store->read("anthropic"), "sk-ant-" + std::string(13, 'b'));
}

TEST_F(AiTest, SavingAKeyMakesThatProviderTheOnlyActiveOne) {
  ASSERT_EQ(get_active_provider(), "openai");
  save_api_key("anthropic", ANTHROPIC_KEY);
  EXPECT_EQ(rows(), (std::vector<Row>{{"anthropic", std::nullopt, true}, {"openai", std::nullopt, false}}));
  EXPECT_EQ(get_active_provider(), "anthropic");
  EXPECT_EQ(get_ai_config(), (ordered_json{{"provider", "anthropic"}, {"configured", true}}));
  EXPECT_EQ(get_ai_config().dump().find(ANTHROPIC_KEY), std::string::npos);
}

TEST_F(AiTest, SavingCreatesAMissingRow) {
  with_unit_of_work(
      [](UnitOfWork& uow) { uow.db().exec("DELETE FROM ai_configuration WHERE provider = 'anthropic'"); });
  save_api_key("anthropic", ANTHROPIC_KEY);
  EXPECT_EQ(rows(), (std::vector<Row>{{"anthropic", std::nullopt, true}, {"openai", std::nullopt, false}}));
}

TEST_F(AiTest, NoCredentialStoreMeansNoSavedKeyAndNothingWritten) {
  store->set_available(false);
  const auto refusal = refusal_of([&] { save_api_key("anthropic", ANTHROPIC_KEY); });
  EXPECT_EQ(refusal.error, "No system credential store is available, so the API key could not be saved.");
  EXPECT_EQ(rows(), (std::vector<Row>{{"anthropic", std::nullopt, false}, {"openai", std::nullopt, true}}));
  EXPECT_FALSE(is_provider_configured("anthropic"));
}

// Pages keep the answer a few seconds; what this process changes shows at once.
TEST_F(AiTest, ThePagesKeptAnswerFollowsEveryKeyThisProcessChanges) {
  EXPECT_FALSE(ai_is_configured_kept());
  save_api_key("openai", OPENAI_KEY);
  EXPECT_TRUE(ai_is_configured_kept());
  store->erase("openai");  // behind the layer's back: kept for now
  EXPECT_TRUE(ai_is_configured_kept());
  EXPECT_FALSE(ai_is_configured());
  save_api_key("anthropic", ANTHROPIC_KEY);  // another provider made active
  EXPECT_TRUE(ai_is_configured_kept());
  store->erase("anthropic");
  EXPECT_TRUE(ai_is_configured_kept());
  EXPECT_FALSE(ai_is_configured());
  remove_api_key("anthropic");
  EXPECT_FALSE(ai_is_configured_kept());
  // Another store put in place is asked afresh.
  const auto other = std::make_shared<InMemoryCredentialStore>();
  other->write("anthropic", ANTHROPIC_KEY);
  override_credential_store_for_tests(other);
  EXPECT_TRUE(ai_is_configured_kept());
}

TEST_F(AiTest, RemovingTheActiveKeyLeavesItActiveAndUnconfigured) {
  save_api_key("openai", OPENAI_KEY);
  ASSERT_TRUE(is_provider_configured("openai"));
  remove_api_key("OPENAI");
  EXPECT_EQ(store->read("openai"), std::nullopt);
  EXPECT_EQ(get_ai_config(), (ordered_json{{"provider", "openai"}, {"configured", false}}));
  EXPECT_EQ(refusal_of([] { generate_json("x", title_schema(), "job_title_suggestions"); }).error,
            "An AI key is not configured.");
  remove_api_key("openai");  // nothing left to remove
  EXPECT_EQ(refusal_of([] { remove_api_key("grok"); }).error, "Unsupported AI provider: grok");
}

TEST_F(AiTest, IsProviderConfiguredRefusesUnknownProviders) {
  const auto refusal = refusal_of([] { is_provider_configured("Cohere"); });
  EXPECT_EQ(refusal.error, "Unsupported AI provider: cohere");
  EXPECT_EQ(refusal.kind, ErrorKind::invalid_input);
}

TEST_F(AiTest, MissingActiveRowIsReported) {
  with_unit_of_work([](UnitOfWork& uow) { uow.db().exec("UPDATE ai_configuration SET active = 0"); });
  const std::string sentence =
      "AI configuration is missing. Please run Check and repair database on the Maintenance page.";
  EXPECT_EQ(refusal_of([] { get_active_provider(); }).error, sentence);
  EXPECT_EQ(refusal_of([] { get_ai_config(); }).error, sentence);
  // Even a child with a run override needs the row for its credentials.
  ::setenv("APP_RUN_AI_PROVIDER", "anthropic", 1);
  EXPECT_EQ(get_active_provider(), "anthropic");
  EXPECT_EQ(refusal_of([] { get_ai_config(); }).error, sentence);
}

TEST_F(AiTest, RunOverrides) {
  store->write("openai", OPENAI_KEY);
  store->write("anthropic", ANTHROPIC_KEY);
  struct Case {
    const char* provider;
    const char* configured;
    std::string active;
    bool openai_configured, anthropic_configured;
  };
  const std::vector<Case> cases = {
      {"anthropic", "0", "anthropic", true, false},
      {" Anthropic ", "0", "anthropic", true, false},
      {"openai", "0", "openai", false, true},
      {"anthropic", "1", "anthropic", true, true},
      {"anthropic", "yes", "anthropic", true, true},  // not exactly 1 or 0: ignored
      {"anthropic", " 0", "anthropic", true, true},
      {"mistral", "0", "openai", true, true},  // not a supported identifier: ignored
      {"", "0", "openai", true, true},
  };
  for (const auto& c : cases) {
    ::setenv("APP_RUN_AI_PROVIDER", c.provider, 1);
    ::setenv("APP_RUN_AI_CONFIGURED", c.configured, 1);
    EXPECT_EQ(get_active_provider(), c.active) << c.provider << "/" << c.configured;
    EXPECT_EQ(is_provider_configured("openai"), c.openai_configured) << c.provider << "/" << c.configured;
    EXPECT_EQ(is_provider_configured("anthropic"), c.anthropic_configured) << c.provider << "/" << c.configured;
  }
}

TEST_F(AiTest, RunProviderOverrideChoosesTheServiceButReadsTheKeyAfresh) {
  save_api_key("openai", OPENAI_KEY);
  store->write("anthropic", ANTHROPIC_KEY);
  ::setenv("APP_RUN_AI_PROVIDER", "anthropic", 1);
  ::setenv("APP_RUN_AI_CONFIGURED", "1", 1);
  generate_json("x", title_schema(), "job_title_suggestions");
  EXPECT_EQ(ai.requests_to("anthropic", "/v1/messages").size(), 1u);
  EXPECT_TRUE(ai.requests_to("openai", "/v1/responses").empty());
  store->erase("anthropic");
  EXPECT_EQ(refusal_of([] { generate_json("x", title_schema(), "job_title_suggestions"); }).error,
            "An AI key is not configured.");
}

TEST_F(AiTest, OldDatabaseKeyMovesIntoTheStoreAndLeavesTheDatabase) {
  const std::string old_key = "sk-oldversionkey0123456789";
  with_unit_of_work([&](UnitOfWork& uow) {
    SQLite::Statement update(uow.db(), "UPDATE ai_configuration SET api_key = ? WHERE provider = 'openai'");
    update.bind(1, "  " + old_key + " ");
    update.exec();
  });
  EXPECT_TRUE(is_provider_configured("openai"));
  EXPECT_EQ(store->read("openai"), old_key);
  EXPECT_EQ(rows(), (std::vector<Row>{{"anthropic", std::nullopt, false}, {"openai", std::nullopt, true}}));
  EXPECT_TRUE(is_provider_configured("openai"));

  close_idle_database_connections();
  const auto backup = backup_database();
  ASSERT_TRUE(backup);
  EXPECT_EQ(file_text(*backup).find(old_key), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(paths().DATA_ROOT)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(file_text(entry.path()).find(old_key), std::string::npos) << entry.path();
    }
  }
}

TEST_F(AiTest, OldDatabaseKeyStaysWhenTheStoreRefusesIt) {
  const std::string old_key = "sk-oldversionkey0123456789";
  with_unit_of_work([&](UnitOfWork& uow) {
    SQLite::Statement update(uow.db(), "UPDATE ai_configuration SET api_key = ? WHERE provider = 'openai'");
    update.bind(1, old_key);
    update.exec();
  });
  store->set_available(false);
  EXPECT_TRUE(is_provider_configured("openai"));  // still works
  EXPECT_EQ(rows()[1].api_key, old_key);          // and is not lost
  store->set_available(true);
  EXPECT_TRUE(is_provider_configured("openai"));
  EXPECT_EQ(rows()[1].api_key, std::nullopt);
  EXPECT_EQ(store->read("openai"), old_key);
}

TEST_F(AiTest, ApiClientNeedsAKeyAndAKnownProvider) {
  EXPECT_EQ(refusal_of([] { get_api_client(); }).error, "An AI key is not configured.");
  EXPECT_EQ(refusal_of([] { get_api_client("openai", "  "); }).error, "An AI key is not configured.");
  EXPECT_EQ(refusal_of([] { get_api_client("palm", OPENAI_KEY); }).error, "Unsupported AI provider: palm");
  EXPECT_EQ(get_api_client("openai", OPENAI_KEY)->provider(), "openai");
  const auto client = get_api_client("Anthropic", ANTHROPIC_KEY);
  EXPECT_EQ(client->provider(), "anthropic");
  EXPECT_EQ(client->settings().timeout, std::chrono::milliseconds(60000));
  EXPECT_EQ(client->settings().max_retries, 2);
  save_api_key("anthropic", ANTHROPIC_KEY);
  EXPECT_EQ(get_api_client()->provider(), "anthropic");
}

TEST_F(AiTest, ConnectivityCheckAsksTheProviderOrigin) {
  EXPECT_TRUE(check_provider_connectivity("openai"));
  EXPECT_TRUE(check_provider_connectivity(" ANTHROPIC "));
  EXPECT_EQ(refusal_of([] { check_provider_connectivity("bard"); }).error, "Unsupported AI provider: bard");
  http::override_process_rewrites_for_tests(
      http::EndpointRewrites(nlohmann::json{{"https://api.openai.com", "http://127.0.0.1:9"}}));
  EXPECT_FALSE(check_provider_connectivity("openai"));
}

}  // namespace
}  // namespace bw::test
