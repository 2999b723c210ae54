/*
 * Holds an RSA key pair made at construction, unwraps the package key sent under the public key,
 * and AES-decrypts a package file into another file. DecryptPackageKey keeps the unwrapped key in
 * packageKey, which is wiped when replaced and on destruction. DecryptFile takes its key as an
 * argument instead of reading packageKey. Failures surface differently: key generation shows a
 * message box, public-key export returns an empty string, unwrapping throws, and file decryption
 * returns false.
 */
#include "ExamCrypto.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>

#include <vector>

#include "platform/fs.h"
#include "platform/msgbox.h"

namespace fs = platform::fs;

namespace {

// The application's message box for a failure the examinee is shown: the
// program's title as caption, the warning icon that goes with a lone OK.
void ShowAppMessage(const char* text) {
  platform::MessageBox(nullptr, text, "Examora", platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

// Writes what the filter hands on straight into an open file of the file
// layer, so that paths keep their ANSI form and share modes hold.
class FileLayerSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
 public:
  explicit FileLayerSink(fs::File& file) : file_(file) {}

  size_t Put2(const CryptoPP::byte* data, size_t length, int /*messageEnd*/, bool /*blocking*/) override {
    // Returning 0 means every byte was taken. A failed write becomes a library exception, which
    // DecryptFile's catch turns into false.
    if (length > 0 && !file_.Write(data, length)) throw CryptoPP::FileSink::WriteErr();
    return 0;
  }

 private:
  fs::File& file_;
};

}  // namespace

// randomPool is declared first, so it is seeded before GenerateKeyPair draws from it.
CExamCrypto::CExamCrypto() : randomPool(false, 32) { GenerateKeyPair(); }

CExamCrypto::~CExamCrypto() { WipePackageKey(); }

void CExamCrypto::WipePackageKey() {
  if (!packageKey.empty()) {
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(packageKey.data()), packageKey.size());
  }
  packageKey.clear();
}

void CExamCrypto::GenerateKeyPair() {
  try {
    privateKey.Initialize(randomPool, kModulusBits, CryptoPP::Integer(kPublicExponent));
    publicKey.Initialize(privateKey.GetModulus(), privateKey.GetPublicExponent());
  } catch (const CryptoPP::Exception& e) {
    ShowAppMessage(e.what());
  }
}

std::string CExamCrypto::GetPublicKeyBase64() const {
  std::string text;
  try {
    std::string der;
    CryptoPP::StringSink derSink(der);
    publicKey.DEREncode(derSink);
    CryptoPP::StringSource(der, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  } catch (const std::exception&) {
    text.clear();
  }
  return text;
}

std::string CExamCrypto::DecryptPackageKey(std::string_view wrappedKeyBase64) {
  std::string ciphertext;
  CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(wrappedKeyBase64.data()), wrappedKeyBase64.size(),
                         true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(ciphertext)));

  // A failed GenerateKeyPair leaves the modulus zero, and decryption with it is refused here.
  if (privateKey.GetModulus().IsZero()) throw CryptoPP::InvalidArgument("RSA: no private key");
  CryptoPP::RSAES<CryptoPP::PKCS1v15>::Decryptor decryptor(privateKey);
  // With the 1024-bit key the fixed length is 128 bytes, so any other decoded length is rejected
  // before decryption starts.
  if (ciphertext.size() != decryptor.FixedCiphertextLength()) {
    throw CryptoPP::InvalidCiphertext("RSA: ciphertext length does not match the key");
  }

  std::string plaintext;
  CryptoPP::StringSource(ciphertext, true,
                         new CryptoPP::PK_DecryptorFilter(randomPool, decryptor, new CryptoPP::StringSink(plaintext)));
  // The old key is wiped only after decryption succeeded, so a throw leaves it unchanged. The
  // temporary plaintext is wiped once it has been copied.
  WipePackageKey();
  packageKey = plaintext;
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(plaintext.data()), plaintext.size());
  return packageKey;
}

bool CExamCrypto::DecryptFile(std::string_view outputPath, std::string_view keyText, std::string_view inputPath) {
  try {
    // The key is the text's bytes up to its first zero byte. For example, a 20-byte text with a
    // zero at index 16 gives a 16-byte AES-128 key. SetKey throws on a length other than 16, 24 or
    // 32, and the catch below returns false.
    const std::string_view key = keyText.substr(0, keyText.find('\0'));
    CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption decryption;
    decryption.SetKey(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());

    // Writing over the input itself would destroy the package.
    if (fs::ToNative(outputPath) == fs::ToNative(inputPath)) return false;

    fs::File output;
    if (!output.Open(outputPath, fs::File::kWrite, fs::File::kShareRead, fs::File::kCreateAlways)) {
      throw CryptoPP::FileSink::OpenErr(std::string(outputPath));
    }
    fs::File input;
    if (!input.Open(inputPath, fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting)) {
      throw CryptoPP::FileStore::OpenErr(std::string(inputPath));
    }

    CryptoPP::StreamTransformationFilter filter(decryption, new FileLayerSink(output));
    std::vector<CryptoPP::byte> chunk(256 * 1024);
    std::uint64_t total = 0;
    for (;;) {
      std::size_t got = 0;
      if (!input.Read(chunk.data(), chunk.size(), got)) throw CryptoPP::FileStore::ReadErr();
      if (got == 0) break;
      filter.Put(chunk.data(), got);
      total += got;
    }
    // An empty input would have no final block whose padding could be checked, so it is refused
    // explicitly.
    if (total == 0) throw CryptoPP::InvalidCiphertext("StreamTransformationFilter: empty ciphertext");
    // MessageEnd checks and strips the PKCS #7 padding of the last block, and it throws when that
    // padding is invalid.
    filter.MessageEnd();
    return true;
  } catch (const std::exception&) {
    // The library's exceptions (CryptoPP::Exception) and any other failure.
    return false;
  }
}
