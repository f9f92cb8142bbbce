// The macOS Keychain backend: one generic password per provider and data
// folder under the service name.
#if defined(__APPLE__)

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <filesystem>
#include <memory>
#include <type_traits>

#include "ai/credential_store.h"
#include "foundation/paths.h"

namespace bw {

namespace {

// Lets unique_ptr own Core Foundation objects. CFRelease must not be given null, hence the test.
struct CfRelease {
  void operator()(CFTypeRef value) const {
    if (value) CFRelease(value);
  }
};
// Core Foundation reference types are pointers already, so the pointer is stripped here for
// unique_ptr to add it back.
template <class T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

// The length is passed explicitly, and false says that no byte order mark is expected. Bytes that
// are not valid UTF-8 give a null pointer.
CfPtr<CFStringRef> cf_string(const std::string& text) {
  return CfPtr<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                    static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

[[noreturn]] void fail(const char* action, OSStatus status) {
  throw CredentialStoreError(std::string("The Keychain could not ") + action + " (status " + std::to_string(status) +
                             ").");
}

class KeychainStore : public CredentialStore {
 public:
  // The folder becomes part of each account name, so it is resolved first: a path through a
  // symbolic link and the direct path then find the same entry. The error_code overload reports
  // file system errors without throwing, and an empty result falls back to the path as configured.
  KeychainStore() {
    std::error_code ignored;
    const auto root = std::filesystem::weakly_canonical(paths().DATA_ROOT, ignored);
    data_folder_ = (root.empty() ? paths().DATA_ROOT : root).string();
  }

  std::optional<std::string> read(const std::string& provider) override {
    auto query = base_query(provider);
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
    CFTypeRef result = nullptr;
    const OSStatus status = SecItemCopyMatching(query.get(), &result);
    if (status == errSecItemNotFound) return std::nullopt;
    if (status != errSecSuccess) fail("read the API key", status);
    // SecItemCopyMatching hands over ownership of the result, so this pointer must release it,
    // also when building the string throws.
    CfPtr<CFDataRef> data(static_cast<CFDataRef>(result));
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                       static_cast<std::size_t>(CFDataGetLength(data.get())));
  }

  void write(const std::string& provider, const std::string& secret) override {
    CfPtr<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()), static_cast<CFIndex>(secret.size())));
    auto query = base_query(provider);
    CfPtr<CFMutableDictionaryRef> update(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(update.get(), kSecValueData, data.get());
    // Updating comes first because SecItemAdd refuses an item that exists already. When none is
    // found, the query gains a label and the secret and serves as the new item's attributes.
    OSStatus status = SecItemUpdate(query.get(), update.get());
    if (status == errSecItemNotFound) {
      const auto label = cf_string(std::string(CREDENTIAL_SERVICE_NAME) + " API key (" + provider + ")");
      CFDictionarySetValue(query.get(), kSecAttrLabel, label.get());
      CFDictionarySetValue(query.get(), kSecValueData, data.get());
      status = SecItemAdd(query.get(), nullptr);
    }
    if (status != errSecSuccess) fail("store the API key", status);
  }

  void erase(const std::string& provider) override {
    auto query = base_query(provider);
    const OSStatus status = SecItemDelete(query.get());
    // A missing entry counts as removed, as the interface promises.
    if (status != errSecSuccess && status != errSecItemNotFound) fail("remove the API key", status);
  }

 private:
  // Class, service and account together identify one entry; for provider openai and folder
  // /data/app the account is openai@/data/app. The dictionary retains its values, so service and
  // account may be released on return.
  CfPtr<CFMutableDictionaryRef> base_query(const std::string& provider) const {
    CfPtr<CFMutableDictionaryRef> query(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    const auto service = cf_string(CREDENTIAL_SERVICE_NAME);
    const auto account = cf_string(provider + "@" + data_folder_);
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query.get(), kSecAttrService, service.get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
    return query;
  }

  std::string data_folder_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<KeychainStore>(); }

}  // namespace bw

#endif
