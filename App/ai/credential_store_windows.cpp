// The Windows Credential Manager backend: one generic credential per
// provider and data folder, persisted for the local machine's user.
#if defined(_WIN32)

#include <wincred.h>
#include <windows.h>

#include <filesystem>
#include <vector>

#include "ai/credential_store.h"
#include "foundation/paths.h"

namespace bw {

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, without an output buffer, returns the length
// needed, and the second fills a string of that size. For example, a two-byte "é" becomes one wide
// character. Empty text returns early because MultiByteToWideChar rejects a length of zero.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Reports the calling thread's last error code, so call it straight after the failed call, before
// another Windows call can replace the code.
[[noreturn]] void fail(const char* action) {
  throw CredentialStoreError(std::string("The Credential Manager could not ") + action + " (error " +
                             std::to_string(GetLastError()) + ").");
}

class CredentialManagerStore : public CredentialStore {
 public:
  CredentialManagerStore() {
    std::error_code ignored;
    const auto root = std::filesystem::weakly_canonical(paths().DATA_ROOT, ignored);
    data_folder_ = (root.empty() ? paths().DATA_ROOT : root).string();
  }

  std::optional<std::string> read(const std::string& provider) override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target(provider).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      // Nothing stored for this provider and folder is a normal answer; other errors throw.
      if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
      fail("read the API key");
    }
    // The blob is counted bytes without a terminator, so the length must come from
    // CredentialBlobSize.
    std::string value(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    // Wiped before CredFree, since the memory may not be touched once it has been released.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return value;
  }

  // CredWriteW overwrites a credential with the same target and type, so writing again replaces
  // the key.
  void write(const std::string& provider, const std::string& secret) override {
    // CREDENTIALW takes non-const pointers and owns nothing. The name, user and blob are therefore
    // mutable locals that must live until CredWriteW returns.
    std::wstring name = target(provider);
    std::wstring user = wide(provider);
    std::vector<BYTE> blob(secret.begin(), secret.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const BOOL written = CredWriteW(&credential, 0);
    // Wiped before the result is checked, because fail() throws and would skip anything placed
    // after it.
    SecureZeroMemory(blob.data(), blob.size());
    if (!written) fail("store the API key");
  }

  void erase(const std::string& provider) override {
    // A key that is already gone counts as erased, so erasing twice does no harm.
    if (!CredDeleteW(target(provider).c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) {
      fail("remove the API key");
    }
  }

 private:
  // Builds the name under which a key is stored, in the form service:provider:folder. read, write
  // and erase all go through it, so they agree on the name; a change in the form would leave
  // existing credentials unreachable. The name is never split again, so the colon of a drive
  // letter in the folder does no harm.
  std::wstring target(const std::string& provider) const {
    return wide(std::string(CREDENTIAL_SERVICE_NAME) + ":" + provider + ":" + data_folder_);
  }

  std::string data_folder_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace bw

#endif
