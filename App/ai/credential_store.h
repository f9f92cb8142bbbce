// The operating system's per-user credential store, where the AI API keys
// live: the Secret Service (libsecret) on Linux, the Keychain on macOS and
// the Credential Manager on Windows. One entry per provider identifier and
// data folder, so development trees and tests never share a key with the
// installed program. There is no plain-text fallback.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace bw {

inline constexpr const char* CREDENTIAL_SERVICE_NAME = "Brindlewick";

// No store answered, or the store refused the operation. The message is for
// logs; it never holds a key.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, or nothing when there is no entry.
  virtual std::optional<std::string> read(const std::string& provider) = 0;
  // Replaces any earlier entry.
  virtual void write(const std::string& provider, const std::string& secret) = 0;
  // Removing a missing entry is not an error.
  virtual void erase(const std::string& provider) = 0;
};

// For unit tests that need no system store.
class InMemoryCredentialStore : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& provider) override;
  void write(const std::string& provider, const std::string& secret) override;
  void erase(const std::string& provider) override;
  // While unavailable every operation throws, as when no store answers.
  void set_available(bool available);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
  bool available_ = true;
};

// The platform's store for this process's data folder.
std::unique_ptr<CredentialStore> make_system_credential_store();

// The store every operation of the provider layer uses: the system store
// unless a test put another in. Thread-safe.
std::shared_ptr<CredentialStore> credential_store();
// An empty pointer restores the system store.
void override_credential_store_for_tests(std::shared_ptr<CredentialStore> store);

}  // namespace bw
