/*
 * Holds the process-wide credential store and the in-memory one for tests. credential_store
 * creates the system store on first use and hands out shared pointers, so a store replaced by the
 * override lives on while a caller still uses it. One mutex guards that pointer; each in-memory
 * store has its own for its entries and availability.
 */
#include "ai/credential_store.h"

namespace bw {

namespace {

std::mutex store_mutex;
std::shared_ptr<CredentialStore> store_override;

void require_available(bool available) {
  if (!available) throw CredentialStoreError("The credential store is not available.");
}

}  // namespace

std::optional<std::string> InMemoryCredentialStore::read(const std::string& provider) {
  std::lock_guard lock(mutex_);
  require_available(available_);
  const auto it = secrets_.find(provider);
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void InMemoryCredentialStore::write(const std::string& provider, const std::string& secret) {
  std::lock_guard lock(mutex_);
  require_available(available_);
  secrets_[provider] = secret;
}

void InMemoryCredentialStore::erase(const std::string& provider) {
  std::lock_guard lock(mutex_);
  require_available(available_);
  secrets_.erase(provider);
}

void InMemoryCredentialStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(store_mutex);
  // Creating the store under the lock keeps two simultaneous first callers from making two.
  if (!store_override) store_override = make_system_credential_store();
  return store_override;
}

void override_credential_store_for_tests(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex);
  store_override = std::move(store);
}

}  // namespace bw
