// The Secret Service backend (GNOME Keyring, KWallet and others on Linux).
// libsecret and the GLib stack under it are loaded the first time a key is
// read or written, not when the server starts: most starts never need them.
#if defined(__linux__)

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <filesystem>
#include <mutex>

#include "ai/credential_store.h"
#include "foundation/paths.h"

namespace bw {

namespace {

// The few libsecret and GLib calls the store makes, from the loaded library.
struct SecretLibrary {
  // Each pointer takes its type from the libsecret or GLib header. The operand of decltype is
  // never evaluated, so naming a function here doesn't make the program need its symbol at link
  // time.
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&g_error_free) free_error = nullptr;
};

// F is deduced from the field passed in, so the address from dlsym is cast to that field's own
// signature. A missing symbol throws with its name, which stops secret_library() before it
// publishes a half-filled table.
template <class F>
void bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (!function) throw CredentialStoreError(std::string("The Secret Service library lacks ") + name);
}

// Loads the library on the first call and returns the same table afterwards. If the lambda throws,
// std::call_once leaves the flag unset, so the next call tries the whole load again.
const SecretLibrary& secret_library() {
  static SecretLibrary loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the life of the process: GLib cannot be unloaded.
    void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) throw CredentialStoreError("The Secret Service library could not be loaded");
    // Filled locally and copied to the shared table only after every bind has succeeded.
    SecretLibrary functions;
    bind(library, "secret_password_lookup_sync", functions.lookup);
    bind(library, "secret_password_store_sync", functions.store);
    bind(library, "secret_password_clear_sync", functions.clear);
    bind(library, "secret_password_free", functions.free_password);
    // A GLib symbol, not one of libsecret's own. It is found because dlsym on a library handle
    // also searches the libraries that one depends on.
    bind(library, "g_error_free", functions.free_error);
    loaded = functions;
  });
  return loaded;
}

// Describes how a key is filed: by provider and by data folder, both strings. The entry with the
// null name ends the attribute list. Keys already stored are found by these names, so renaming the
// schema or an attribute would leave them unreachable.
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
  // Works with a null error too: the message then ends after the action, with no detail.
  std::string message = std::string("The Secret Service could not ") + action;
  if (error) {
    message += ": ";
    message += error->message ? error->message : "unknown error";
    // Freed only after its text has been copied into the message. The table is already loaded
    // here, because the error came from one of its functions.
    secret_library().free_error(error);
  }
  throw CredentialStoreError(message);
}

class SecretServiceStore : public CredentialStore {
 public:
  // Resolves the data folder once, so that different spellings of one folder, such as a path
  // through a symbolic link, lead to the same stored key. weakly_canonical accepts a folder that
  // doesn't exist yet. On an error it returns an empty path, and the configured path is used as it
  // stands.
  SecretServiceStore() {
    std::error_code ignored;
    const auto root = std::filesystem::weakly_canonical(paths().DATA_ROOT, ignored);
    data_folder_ = (root.empty() ? paths().DATA_ROOT : root).string();
  }

  std::optional<std::string> read(const std::string& provider) override {
    GError* error = nullptr;
    // The attributes are variadic name and value pairs ended by a null pointer. They must be raw C
    // strings, hence c_str(), and must match the names in the schema.
    gchar* secret = secret_library().lookup(api_key_schema(), nullptr, &error, "provider", provider.c_str(),
                                            "data_folder", data_folder_.c_str(), nullptr);
    if (error) fail("read the API key", error);
    // Null without an error means that no key is stored, which is a normal answer and not a
    // failure.
    if (!secret) return std::nullopt;
    std::string value = secret;
    // The buffer belongs to libsecret and must go back through its own free function, after the
    // copy above has been made.
    secret_library().free_password(secret);
    return value;
  }

  // Storing under attributes that already exist replaces the old secret, so a provider has one key
  // per data folder.
  void write(const std::string& provider, const std::string& secret) override {
    GError* error = nullptr;
    // Text for people who look through their keyring. Lookups go by the attributes, not by this
    // label.
    const std::string label = std::string(CREDENTIAL_SERVICE_NAME) + " API key (" + provider + ")";
    const gboolean stored =
        secret_library().store(api_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                               &error, "provider", provider.c_str(), "data_folder", data_folder_.c_str(), nullptr);
    // Either sign of failure counts; fail() copes with a null error if only the return value
    // reports it.
    if (error || !stored) fail("store the API key", error);
  }

  // The return value of clear is left unread: it only tells whether something was removed, so
  // erasing a key that isn't there succeeds.
  void erase(const std::string& provider) override {
    GError* error = nullptr;
    secret_library().clear(api_key_schema(), nullptr, &error, "provider", provider.c_str(), "data_folder",
                           data_folder_.c_str(), nullptr);
    if (error) fail("remove the API key", error);
  }

 private:
  std::string data_folder_;
};

}  // namespace

// The Windows backend defines a function of the same name; the platform guards around both files
// let only one of them into a build.
std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace bw

#endif
