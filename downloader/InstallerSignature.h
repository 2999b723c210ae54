// The publisher's signature on an installer. A signed installer is the
// installer's bytes followed by a trailer of 80 bytes:
//
//   [installer bytes][Ed25519 signature, 64 bytes]["EXAMORA-ED25519\n", 16 bytes]
//
// The signature (RFC 8032, pure Ed25519) covers the installer bytes alone.
// The publisher's public key is a PEM file "PUBLIC KEY" (an X.509
// SubjectPublicKeyInfo, as `openssl pkey -pubout` writes it); the private key
// is a PEM "PRIVATE KEY" (PKCS #8, as `openssl genpkey -algorithm ed25519`
// writes it).
#pragma once

#include <string>
#include <string_view>

namespace downloader {

inline constexpr std::string_view kSignatureMagic = "EXAMORA-ED25519\n";
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kTrailerSize = kSignatureSize + kSignatureMagic.size();

enum class Verdict {
  kGood,          // signed with the publisher's key; the trailer is gone
  kUnsigned,      // no trailer
  kBadSignature,  // a trailer whose signature the key does not verify
  kNoKey,         // the public key cannot be read
  kUnreadable,    // the installer cannot be read or rewritten
};

// The public key file in use: the setting, else "installer_key.pem" beside
// the program (ANSI path).
std::string PublisherKeyPath();

// Checks the installer file (ANSI path) against the public key file (ANSI
// path). Only when the signature verifies is the trailer cut off, so that the
// file holds exactly the bytes that were signed. The file is read in chunks
// and cut in place, so the memory taken does not grow with its size. A
// signature whose S is not below the group order is refused, as RFC 8032
// asks.
Verdict VerifyAndStripSignature(std::string_view installerPath, std::string_view publicKeyPath);

// The signing side: the signed form of the bytes, or false when the private
// key PEM text is no Ed25519 private key.
bool SignInstaller(std::string_view privateKeyPem, std::string_view installer, std::string& signedInstaller);

}  // namespace downloader
