// Host methods of the exam-package cryptography: the public key for the
// activation request, the package key that the proctor's PC wraps under it,
// and the decryption of an offline package.
#include <cryptopp/misc.h>

#include "ChildView.h"
#include "platform/fs.h"

namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string CChildView::getPublicKey() {
  try {
    return crypto.GetPublicKeyBase64();
  } catch (...) {
    return {};
  }
}

std::string CChildView::decryptAESKey(const std::string& wrappedKeyBase64) {
  try {
    std::string key = crypto.DecryptPackageKey(wrappedKeyBase64);
    std::string text = key.substr(0, key.find('\0'));
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(key.data()), key.size());
    return text;
  } catch (...) {
    // A ciphertext that is not 128 bytes or whose padding is wrong: the kept
    // package key stays as it was.
    return {};
  }
}

BOOL CChildView::decryptOfflinePkgFile(const std::string& packagePath, const std::string& key) {
  // Without ".bin" the output would be the package itself.
  if (packagePath.find(".bin") == std::string::npos) return FALSE;
  const std::string zipPath = ReplaceAll(packagePath, ".bin", ".zip");
  bool done = false;
  try {
    done = crypto.DecryptFile(zipPath, key, packagePath);
  } catch (...) {
    done = false;
  }
  if (done) return TRUE;
  platform::fs::DeleteFile(zipPath);
  return FALSE;
}
