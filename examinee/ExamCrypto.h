// Exam-package cryptography: the viewer's RSA key pair (made once, when the
// browser view is built), the package key that the proctor's PC sends wrapped
// under the public key, and the AES decryption of a package file into a zip
// archive.
//
// The choices are what the proctor's PC speaks and cannot change on this
// side: 1024-bit RSA with exponent 17, RSAES-PKCS1-v1_5 key wrapping, AES in
// ECB mode with PKCS #7 padding. The package key lives in memory only; it is
// wiped when replaced and when the object goes away.
//
// UI thread only.
#pragma once

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <string>
#include <string_view>

class CExamCrypto {
 public:
  static constexpr unsigned kModulusBits = 1024;
  static constexpr unsigned long kPublicExponent = 17;

  // Makes the random pool and then the key pair.
  CExamCrypto();
  ~CExamCrypto();
  CExamCrypto(const CExamCrypto&) = delete;
  CExamCrypto& operator=(const CExamCrypto&) = delete;

  // Makes the key pair; a failure is shown in a message box and leaves the
  // keys empty.
  void GenerateKeyPair();
  // Base64 (one line) of the DER SubjectPublicKeyInfo of the public key.
  std::string GetPublicKeyBase64() const;
  // Unwraps a Base64 RSAES-PKCS1-v1_5 ciphertext (characters outside the
  // Base64 alphabet are skipped), keeps the result as the package key and
  // returns it. Throws CryptoPP::Exception when the ciphertext is not 128
  // bytes or its padding is invalid; the package key is then unchanged.
  std::string DecryptPackageKey(std::string_view wrappedKeyBase64);
  // Decrypts the package file at inputPath (AES-ECB, PKCS #7) into a new file
  // at outputPath with the key text's bytes up to its first zero byte (16, 24
  // or 32 of them). The output file is created before the input is opened;
  // whatever was written stays there on failure. The two paths must differ.
  bool DecryptFile(std::string_view outputPath, std::string_view keyText, std::string_view inputPath);

  // A copy of the package key (empty until a key was unwrapped).
  std::string GetPackageKey() const { return packageKey; }

 private:
  void WipePackageKey();

  CryptoPP::AutoSeededRandomPool randomPool;
  CryptoPP::InvertibleRSAFunction privateKey;
  CryptoPP::RSAFunction publicKey;
  std::string packageKey;
};
