#include "InstallerSignature.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/xed25519.h>

#include "platform/fs.h"
#include "platform/settings.h"

namespace downloader {

namespace {

// The DER bytes of the PEM block with this label, or empty.
std::string PemBlock(std::string_view pem, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const std::size_t start = pem.find(begin);
  if (start == std::string_view::npos) return {};
  const std::size_t body = start + begin.size();
  const std::size_t stop = pem.find(end, body);
  if (stop == std::string_view::npos) return {};
  std::string der;
  try {
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(pem.data() + body), stop - body, true,
                                  new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
  } catch (const CryptoPP::Exception&) {
    return {};
  }
  return der;
}

// Reads the first `limit` bytes of an open file, in chunks, for a stream.
class FilePrefixBuffer : public std::streambuf {
 public:
  FilePrefixBuffer(platform::fs::File& file, std::uint64_t limit) : file_(file), limit_(limit) {}
  // Whether a read failed before the prefix was read to its end.
  bool Failed() const { return failed_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (offset_ >= limit_ || failed_) return traits_type::eof();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(buffer_), limit_ - offset_));
    std::size_t got = 0;
    if (!file_.ReadAt(offset_, buffer_, want, got) || got == 0) {
      failed_ = true;  // an error, or the file got shorter meanwhile
      return traits_type::eof();
    }
    offset_ += got;
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  platform::fs::File& file_;
  std::uint64_t limit_;
  std::uint64_t offset_ = 0;
  bool failed_ = false;
  char buffer_[64 * 1024];
};

// Whether the 32 little-endian bytes are a number below the order of the
// curve's base point, L = 2^252 + 27742317777372353535851937790883648493.
// A signature's S at or above L is refused (RFC 8032, 5.1.7): S + L would
// otherwise verify as S does, so anyone holding one signature could make
// another for the same bytes.
bool IsCanonicalScalar(const CryptoPP::byte* s) {
  static constexpr CryptoPP::byte kOrder[32] = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;  // equal to L
}

}  // namespace

std::string PublisherKeyPath() {
  const std::string& setting = platform::GetSettings().installerKeyFile;
  if (!setting.empty()) return platform::fs::FromNative(setting);
  std::string program = platform::fs::FromNative(platform::ProgramFileNative());
  const std::size_t separator = program.find_last_of('\\');
  program.resize(separator == std::string::npos ? 0 : separator + 1);
  return program + "installer_key.pem";
}

Verdict VerifyAndStripSignature(std::string_view installerPath, std::string_view publicKeyPath) {
  namespace fs = platform::fs;
  // The installer may be larger than the memory the program may take: it is
  // read in chunks, its trailer alone is held, and a good one is cut off in
  // place.
  fs::File file;
  if (!file.Open(installerPath, fs::File::kRead | fs::File::kWrite, fs::File::kShareRead, fs::File::kOpenExisting)) {
    return Verdict::kUnreadable;
  }
  std::uint64_t size = 0;
  if (!file.GetSize(size)) return Verdict::kUnreadable;
  if (size < kTrailerSize) return Verdict::kUnsigned;
  const std::uint64_t contentSize = size - kTrailerSize;
  CryptoPP::byte trailer[kTrailerSize];
  std::size_t got = 0;
  if (!file.ReadAt(contentSize, trailer, kTrailerSize, got) || got != kTrailerSize) return Verdict::kUnreadable;
  if (std::string_view(reinterpret_cast<const char*>(trailer) + kSignatureSize, kSignatureMagic.size()) !=
      kSignatureMagic) {
    return Verdict::kUnsigned;
  }
  std::string pem;
  if (!fs::ReadWholeFile(publicKeyPath, pem)) return Verdict::kNoKey;
  const std::string der = PemBlock(pem, "PUBLIC KEY");
  if (der.empty()) return Verdict::kNoKey;
  std::unique_ptr<CryptoPP::ed25519::Verifier> verifier;
  try {
    CryptoPP::StringSource keySource(der, true);
    verifier = std::make_unique<CryptoPP::ed25519::Verifier>(keySource);
  } catch (const CryptoPP::Exception&) {
    return Verdict::kNoKey;
  }
  if (!IsCanonicalScalar(trailer + kSignatureSize / 2)) return Verdict::kBadSignature;
  FilePrefixBuffer content(file, contentSize);
  std::istream stream(&content);
  bool good = false;
  try {
    good = verifier->VerifyStream(stream, trailer, kSignatureSize);
  } catch (const CryptoPP::Exception&) {
    return Verdict::kBadSignature;
  }
  if (content.Failed()) return Verdict::kUnreadable;
  if (!good) return Verdict::kBadSignature;
  if (!file.SetSize(contentSize)) return Verdict::kUnreadable;
  return Verdict::kGood;
}

bool SignInstaller(std::string_view privateKeyPem, std::string_view installer, std::string& signedInstaller) {
  const std::string der = PemBlock(privateKeyPem, "PRIVATE KEY");
  if (der.empty()) return false;
  try {
    CryptoPP::StringSource keySource(der, true);
    CryptoPP::ed25519::Signer signer(keySource);
    std::string signature(kSignatureSize, '\0');
    CryptoPP::AutoSeededRandomPool rng;
    signer.SignMessage(rng, reinterpret_cast<const CryptoPP::byte*>(installer.data()), installer.size(),
                       reinterpret_cast<CryptoPP::byte*>(signature.data()));
    signedInstaller.assign(installer);
    signedInstaller += signature;
    signedInstaller += kSignatureMagic;
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

}  // namespace downloader
