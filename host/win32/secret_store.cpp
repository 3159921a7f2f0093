/*
 * Keeps secrets in the Windows Credential Manager as generic credentials whose target names have
 * the form `<nickname>.<identifier>`. read, write and remove each check the target with
 * nickname_of before touching the store, so names this program does not write are refused. Values
 * travel as UTF-16 little-endian blobs through the encoder and decoder. A missing credential is
 * not an error: read returns an empty optional and remove succeeds.
 */
#include "secret_store.hpp"

#include "base/identity.hpp"
#include "device/device_commands.hpp"
#include "device/utf16_blob.hpp"
#include "wide.hpp"

#include <windows.h>

#include <wincred.h>

#include <memory>
#include <string>

namespace kelvor::host::win32 {
namespace {

// Only targets this program writes are touched: `<nickname>.<identifier>`, nickname valid.
Result<std::string> nickname_of(std::string_view target) {
  const std::string suffix = "." + std::string(identity::identifier);
  // The target must be strictly longer than the suffix, so at least one character is left for the
  // nickname. With identifier "app", "bob.app" gives "bob", and ".app" is refused.
  if (target.size() <= suffix.size() || !target.ends_with(suffix)) return fail("not a target name of this program");
  std::string nickname(target.substr(0, target.size() - suffix.size()));
  if (!is_nickname(nickname)) return fail("not a nickname");
  return nickname;
}

// Gives its own wording for the codes this store is known to return; any other code falls back to
// the system's message text.
std::string describe(DWORD code) {
  switch (code) {
    case ERROR_NO_SUCH_LOGON_SESSION:
      return "Credential Manager: the store is not reachable for this logon session";
    case ERROR_INVALID_PARAMETER:
      return "Credential Manager: an invalid attribute";
    case ERROR_BAD_USERNAME:
      return "Credential Manager: the user name is not valid";
    default:
      return "Credential Manager: " + system_message(code);
  }
}

// CredReadW allocates the credential, and it must be freed with CredFree; the unique_ptr at the
// read site does this on every return.
struct CredFreer {
  void operator()(CREDENTIALW* c) const noexcept { CredFree(c); }
};

// Built once, as a function-local static, from the package name and version, and written as the
// comment of each credential.
const std::wstring& comment() {
  static const std::wstring text =
      widen(std::string(identity::package_name) + " credential store " + std::string(identity::version));
  return text;
}

}  // namespace

Result<std::optional<std::string>> SecretStore::read(std::string_view target) {
  if (auto nickname = nickname_of(target); !nickname) return nickname.error();
  const std::wstring name = widen(target);
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
    return fail(describe(code));
  }
  std::unique_ptr<CREDENTIALW, CredFreer> cred(raw);
  // The blob may have any byte length; decode_utf16le decides whether it is valid, and its error
  // is passed on with the message.
  auto text = decode_utf16le(std::span<const std::uint8_t>(cred->CredentialBlob, cred->CredentialBlobSize));
  if (!text) return fail("Credential Manager: the stored data cannot be decoded: " + text.error().message);
  return std::optional<std::string>{std::move(text.value())};
}

Result<void> SecretStore::write(const Credential& credential) {
  auto nickname = nickname_of(credential.target);
  if (!nickname) return nickname.error();
  // The user name must equal the nickname taken from the target, so the two never disagree in the
  // store.
  if (credential.user != *nickname) return fail("the user name is not the target's nickname");
  // The limit is checked on the string's size before encoding, not on the UTF-16 blob.
  if (credential.value.size() > device_value_limit) return fail("too long");
  auto blob = encode_utf16le(credential.value);
  if (!blob) return blob.error();

  std::wstring target = widen(credential.target);
  std::wstring user = widen(credential.user);
  std::wstring note = comment();
  CREDENTIALW cred{};
  cred.Flags = 0;
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.Comment = note.data();
  cred.CredentialBlobSize = static_cast<DWORD>(blob->size());
  // An empty value is written as a null blob with size zero.
  cred.CredentialBlob = blob->empty() ? nullptr : blob->data();
  // Follows the user's roaming profile.
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  cred.AttributeCount = 0;
  cred.Attributes = nullptr;
  cred.TargetAlias = nullptr;
  cred.UserName = user.data();
  // CredWriteW replaces any existing credential of the same target and type, so writing again
  // updates the value.
  if (!CredWriteW(&cred, 0)) return fail(describe(GetLastError()));
  return {};
}

Result<void> SecretStore::remove(std::string_view target) {
  if (auto nickname = nickname_of(target); !nickname) return nickname.error();
  const std::wstring name = widen(target);
  if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = GetLastError();
    // Deleting a target that is absent counts as success, so remove can be repeated.
    if (code == ERROR_NOT_FOUND) return {};
    return fail(describe(code));
  }
  return {};
}

}  // namespace kelvor::host::win32
