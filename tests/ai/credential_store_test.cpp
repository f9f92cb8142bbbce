// The Secret Service backend against a real keyring (the private one the
// test script starts on its own session bus).
#include <cstdlib>

#include "ai_fixture.h"
#include "foundation/errors.h"
#include "support/process.h"

namespace bw::test {
namespace {

bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_session_bus()) GTEST_SKIP() << "No session bus: run through the keyring wrapper of scripts/test.";
    ::unsetenv("APP_RUN_AI_PROVIDER");
    ::unsetenv("APP_RUN_AI_CONFIGURED");
    close_idle_database_connections();
    reset_sandbox_roots();
    setup_database();
    override_credential_store_for_tests({});
  }
  void TearDown() override {
    override_credential_store_for_tests({});
    close_idle_database_connections();
  }
};

TEST_F(SecretServiceTest, WriteReadReplaceErase) {
  auto store = make_system_credential_store();
  EXPECT_EQ(store->read("openai"), std::nullopt);
  store->write("openai", OPENAI_KEY);
  EXPECT_EQ(store->read("openai"), OPENAI_KEY);
  EXPECT_EQ(store->read("anthropic"), std::nullopt);
  store->write("openai", OPENAI_KEY + "v2");
  EXPECT_EQ(store->read("openai"), OPENAI_KEY + "v2");
  // Another process of the same data folder finds the same entry.
  EXPECT_EQ(make_system_credential_store()->read("openai"), OPENAI_KEY + "v2");
  store->erase("openai");
  EXPECT_EQ(store->read("openai"), std::nullopt);
  store->erase("openai");  // already gone
}

TEST_F(SecretServiceTest, EachDataFolderHasItsOwnEntries) {
  auto first = make_system_credential_store();
  first->write("anthropic", ANTHROPIC_KEY);
  reset_sandbox_roots();
  auto second = make_system_credential_store();
  EXPECT_EQ(second->read("anthropic"), std::nullopt);
  second->write("anthropic", ANTHROPIC_KEY + "other");
  EXPECT_EQ(first->read("anthropic"), ANTHROPIC_KEY);
  first->erase("anthropic");
  EXPECT_EQ(second->read("anthropic"), ANTHROPIC_KEY + "other");
  second->erase("anthropic");
}

TEST_F(SecretServiceTest, SaveAndRemoveThroughTheProviderLayer) {
  save_api_key("anthropic", "  " + ANTHROPIC_KEY + "  ");
  EXPECT_TRUE(is_provider_configured("anthropic"));
  EXPECT_EQ(get_ai_config(), (ordered_json{{"provider", "anthropic"}, {"configured", true}}));
  EXPECT_EQ(make_system_credential_store()->read("anthropic"), ANTHROPIC_KEY);
  remove_api_key("anthropic");
  EXPECT_FALSE(is_provider_configured("anthropic"));
  EXPECT_EQ(get_active_provider(), "anthropic");
}

// Runs in a child of the test below, whose session bus leads nowhere.
TEST(SecretServiceAbsent, ChildWithoutAStore) {
  if (!std::getenv("BW_TEST_NO_STORE_CHILD")) GTEST_SKIP() << "runs only as the child of NoStoreMeansNoSavedKey";
  reset_sandbox_roots();
  setup_database();
  EXPECT_THROW(make_system_credential_store()->write("openai", OPENAI_KEY), CredentialStoreError);
  try {
    save_api_key("openai", OPENAI_KEY);
    ADD_FAILURE() << "saved";
  } catch (const UserError& failure) {
    EXPECT_STREQ(failure.what(), "No system credential store is available, so the API key could not be saved.");
  }
  EXPECT_FALSE(is_provider_configured("openai"));
}

TEST(SecretServiceAbsent, NoStoreMeansNoSavedKey) {
  if (std::getenv("BW_TEST_NO_STORE_CHILD")) GTEST_SKIP();
  Process::Options options;
  options.args = {"--gtest_filter=SecretServiceAbsent.ChildWithoutAStore"};
  options.env = {{"BW_TEST_NO_STORE_CHILD", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  const auto result = run_process(std::filesystem::read_symlink("/proc/self/exe"), options, std::chrono::seconds(30));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace bw::test
