#include "InstallerSignature.h"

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
  std::string bytes;
  if (!platform::fs::ReadWholeFile(installerPath, bytes)) return Verdict::kUnreadable;
  if (bytes.size() < kTrailerSize || std::string_view(bytes).substr(bytes.size() - kSignatureMagic.size()) !=
                                         kSignatureMagic) {
    return Verdict::kUnsigned;
  }
  std::string pem;
  if (!platform::fs::ReadWholeFile(publicKeyPath, pem)) return Verdict::kNoKey;
  const std::string der = PemBlock(pem, "PUBLIC KEY");
  if (der.empty()) return Verdict::kNoKey;
  const std::size_t contentSize = bytes.size() - kTrailerSize;
  bool good = false;
  try {
    CryptoPP::StringSource keySource(der, true);
    CryptoPP::ed25519::Verifier verifier(keySource);
    good = verifier.VerifyMessage(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), contentSize,
                                  reinterpret_cast<const CryptoPP::byte*>(bytes.data() + contentSize),
                                  kSignatureSize);
  } catch (const CryptoPP::Exception&) {
    return Verdict::kNoKey;
  }
  if (!good) return Verdict::kBadSignature;
  bytes.resize(contentSize);
  if (!platform::fs::WriteWholeFile(installerPath, bytes)) return Verdict::kUnreadable;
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
