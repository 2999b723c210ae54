// Keys and signatures made by openssl, the independent side of the
// downloader's signature tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "InstallerSignature.h"
#include "TestSupport.h"

namespace downloadertest {

// Makes <name>.key (PKCS #8 private key) and <name>.pub (public key) in the
// folder; gives the public key's native path.
inline std::string MakeKeyPair(const testsupport::TempDir& dir, const std::string& name) {
  const std::string key = dir.Native(name + ".key");
  const std::string pub = dir.Native(name + ".pub");
  EXPECT_EQ(testsupport::Run("openssl genpkey -algorithm ed25519 -out " + testsupport::Q(key) + " 2>/dev/null"), 0);
  EXPECT_EQ(testsupport::Run("openssl pkey -in " + testsupport::Q(key) + " -pubout -out " + testsupport::Q(pub)), 0);
  return pub;
}

// The bytes signed by openssl with <name>.key, in the installer's signed form.
inline std::string OpensslSigned(const testsupport::TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string content = dir.Native("to-sign.bin");
  const std::string signature = dir.Native("signature.bin");
  testsupport::WriteFile(content, bytes);
  EXPECT_EQ(testsupport::Run("openssl pkeyutl -sign -rawin -inkey " + testsupport::Q(dir.Native(name + ".key")) +
                             " -in " + testsupport::Q(content) + " -out " + testsupport::Q(signature)),
            0);
  const std::string sig = testsupport::ReadFile(signature);
  EXPECT_EQ(sig.size(), downloader::kSignatureSize);
  return bytes + sig + std::string(downloader::kSignatureMagic);
}

}  // namespace downloadertest
