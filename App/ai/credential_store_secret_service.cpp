// The Secret Service backend (GNOME Keyring, KWallet and others on Linux).
#if defined(__linux__)

#include <libsecret/secret.h>

#include <filesystem>

#include "ai/credential_store.h"
#include "foundation/paths.h"

namespace bw {

namespace {

const SecretSchema* api_key_schema() {
  static const SecretSchema schema = {"org.brindlewick.ApiKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"provider", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"data_folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The store's own message only: it never contains the secret.
[[noreturn]] void fail(const char* action, GError* error) {
  std::string message = std::string("The Secret Service could not ") + action;
  if (error) {
    message += ": ";
    message += error->message ? error->message : "unknown error";
    g_error_free(error);
  }
  throw CredentialStoreError(message);
}

class SecretServiceStore : public CredentialStore {
 public:
  SecretServiceStore() {
    std::error_code ignored;
    const auto root = std::filesystem::weakly_canonical(paths().DATA_ROOT, ignored);
    data_folder_ = (root.empty() ? paths().DATA_ROOT : root).string();
  }

  std::optional<std::string> read(const std::string& provider) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(api_key_schema(), nullptr, &error, "provider", provider.c_str(),
                                                "data_folder", data_folder_.c_str(), nullptr);
    if (error) fail("read the API key", error);
    if (!secret) return std::nullopt;
    std::string value = secret;
    secret_password_free(secret);
    return value;
  }

  void write(const std::string& provider, const std::string& secret) override {
    GError* error = nullptr;
    const std::string label = std::string(CREDENTIAL_SERVICE_NAME) + " API key (" + provider + ")";
    const gboolean stored =
        secret_password_store_sync(api_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &error, "provider", provider.c_str(), "data_folder", data_folder_.c_str(), nullptr);
    if (error || !stored) fail("store the API key", error);
  }

  void erase(const std::string& provider) override {
    GError* error = nullptr;
    secret_password_clear_sync(api_key_schema(), nullptr, &error, "provider", provider.c_str(), "data_folder",
                               data_folder_.c_str(), nullptr);
    if (error) fail("remove the API key", error);
  }

 private:
  std::string data_folder_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace bw

#endif
