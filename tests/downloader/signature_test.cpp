/*
 * Checks the downloader's installer signature check against openssl as an independent signer and
 * verifier. VerifyAndStripSignature takes an installer path and a public-key path, returns a
 * Verdict, and cuts the trailer (signature then magic) off the file only when the verdict is
 * kGood. Every other outcome must leave the file exactly as it came. Each case writes setup.exe
 * afresh, verifies it, then compares the file's contents. The signing tool is checked the same
 * way: its output must verify both in openssl and in the downloader.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InstallerSignature.h"
#include "OpensslSigning.h"
#include "TestSupport.h"
#include "platform/fs.h"

namespace {

using downloader::Verdict;
using downloadertest::MakeKeyPair;
using downloadertest::OpensslSigned;
using testsupport::Q;
using testsupport::ReadFile;
using testsupport::WriteFile;

// After the fixed header come size pattern bytes. The i / 251 term shifts the i * 7 pattern, so it
// does not repeat every 256 bytes; for example i = 251 gives 1758, stored as 222. A size of 300001
// spreads the content over several read chunks.
std::string Installer(int size = 5000) {
  std::string bytes = "MZ installer \x00\x01\x02";
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 251));
  return bytes;
}

// The signed form with the signature's S (its second half, a little-endian
// number) replaced by S + L, L the order of the curve's base point. The
// equation the verifier checks still holds for it.
std::string WithSPlusL(const std::string& signedInstaller) {
  // L is laid out little-endian like S: lowest byte first, 0x10 last.
  static constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0x10};
  std::string bytes = signedInstaller;
  // The signature starts where the trailer starts; R fills its first 32 bytes, so S begins 32
  // bytes in.
  const std::size_t s = bytes.size() - downloader::kTrailerSize + 32;
  // A byte-wise add with carry, lowest byte first; for example 0xF0 + 0xed gives byte 0xdd and
  // carry 1. Since S and L are both below 2^253, the sum fits in 32 bytes and no final carry is
  // lost.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(bytes[s + i]) + kOrder[i] + carry;
    bytes[s + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return bytes;
}

// Whether openssl takes the signed form's signature for its installer bytes.
bool OpensslVerifies(const testsupport::TempDir& dir, const std::string& publicKey, const std::string& signedBytes) {
  // The content is everything before the trailer; the signature directly follows it, and the magic
  // is not passed to openssl.
  const std::size_t content = signedBytes.size() - downloader::kTrailerSize;
  WriteFile(dir.Native("content.bin"), signedBytes.substr(0, content));
  WriteFile(dir.Native("sig.bin"), signedBytes.substr(content, downloader::kSignatureSize));
  // openssl's exit code 0 means the signature verified; its output is discarded.
  return testsupport::Run("openssl pkeyutl -verify -rawin -pubin -inkey " + Q(publicKey) + " -in " +
                          Q(dir.Native("content.bin")) + " -sigfile " + Q(dir.Native("sig.bin")) +
                          " >/dev/null 2>&1") == 0;
}

TEST(InstallerSignature, OnlyTheRightSignatureOverTheWholeInstallerPasses) {
  testsupport::TempDir dir;
  const std::string publisher = MakeKeyPair(dir, "publisher");
  MakeKeyPair(dir, "other");
  const std::string installer = Installer();
  const std::string good = OpensslSigned(dir, "publisher", installer);
  struct Case {
    const char* name;
    std::string bytes;
    Verdict verdict;
  };
  std::string flippedContent = good;
  flippedContent[100] ^= 0x01;
  std::string flippedSignature = good;
  // Offset 10 into the signature lies in R, so this changes R.
  flippedSignature[installer.size() + 10] ^= 0x80;
  // The byte goes between the installer and its signature, so the signed bytes no longer match the
  // content.
  std::string appended = good.substr(0, installer.size()) + "X" + good.substr(installer.size());
  const std::vector<Case> cases = {
      {"signed by the publisher", good, Verdict::kGood},
      {"signed by another key", OpensslSigned(dir, "other", installer), Verdict::kBadSignature},
      {"a byte of the installer changed", flippedContent, Verdict::kBadSignature},
      {"a byte of the signature changed", flippedSignature, Verdict::kBadSignature},
      {"a byte added to the installer", appended, Verdict::kBadSignature},
      {"a one-byte installer signed", OpensslSigned(dir, "publisher", "x"), Verdict::kGood},
      // Read in several chunks, the last one short.
      {"an installer of many read chunks", OpensslSigned(dir, "publisher", Installer(300001)), Verdict::kGood},
      {"the same with its last byte changed",
       [&] {
         std::string bytes = OpensslSigned(dir, "publisher", Installer(300001));
         // This is the content's last byte, the one just before the trailer, read in the final
         // short chunk.
         bytes[bytes.size() - downloader::kTrailerSize - 1] ^= 0x01;
         return bytes;
       }(),
       Verdict::kBadSignature},
      {"no trailer", installer, Verdict::kUnsigned},
      {"trailer magic alone", std::string(downloader::kSignatureMagic), Verdict::kUnsigned},
      {"empty file", "", Verdict::kUnsigned},
  };
  for (const Case& c : cases) {
    WriteFile(dir.Native("setup.exe"), c.bytes);
    // The key's native path is passed through FromNative, the same form the program receives.
    EXPECT_EQ(downloader::VerifyAndStripSignature(dir.Ansi("setup.exe"), platform::fs::FromNative(publisher)),
              c.verdict)
        << c.name;
    // Only a good installer loses its trailer; every other stays as it came.
    const std::string expected =
        c.verdict == Verdict::kGood ? c.bytes.substr(0, c.bytes.size() - downloader::kTrailerSize) : c.bytes;
    EXPECT_EQ(ReadFile(dir.Native("setup.exe")), expected) << c.name;
  }
}

// A second signature for the same bytes, made from the publisher's by adding
// the group order to S, is refused as openssl refuses it.
TEST(InstallerSignature, ASignatureWhoseSIsNotBelowTheGroupOrderIsRefused) {
  testsupport::TempDir dir;
  const std::string publisher = MakeKeyPair(dir, "publisher");
  const std::string good = OpensslSigned(dir, "publisher", Installer());
  ASSERT_TRUE(OpensslVerifies(dir, publisher, good));
  const std::string forged = WithSPlusL(good);
  // Without this, an unchanged signature would make the refusal below meaningless.
  ASSERT_NE(forged, good);
  EXPECT_FALSE(OpensslVerifies(dir, publisher, forged));
  WriteFile(dir.Native("setup.exe"), forged);
  EXPECT_EQ(downloader::VerifyAndStripSignature(dir.Ansi("setup.exe"), platform::fs::FromNative(publisher)),
            Verdict::kBadSignature);
  // A refused signature leaves the trailer in place.
  EXPECT_EQ(ReadFile(dir.Native("setup.exe")), forged);
}

TEST(InstallerSignature, AMissingOrBrokenKeyPassesNothing) {
  testsupport::TempDir dir;
  MakeKeyPair(dir, "publisher");
  const std::string good = OpensslSigned(dir, "publisher", Installer());
  WriteFile(dir.Native("broken.pub"), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  // An RSA key is no Ed25519 key.
  ASSERT_EQ(testsupport::Run("openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 2>/dev/null | "
                             "openssl pkey -pubout -out " + Q(dir.Native("rsa.pub"))),
            0);
  // A missing file, malformed PEM, an RSA key and a private-key file must all give kNoKey.
  for (const char* key : {"missing.pub", "broken.pub", "rsa.pub", "publisher.key"}) {
    // The file is rewritten each round so that every key is tried on the same signed bytes.
    WriteFile(dir.Native("setup.exe"), good);
    EXPECT_EQ(downloader::VerifyAndStripSignature(dir.Ansi("setup.exe"), dir.Ansi(key)), Verdict::kNoKey) << key;
    EXPECT_EQ(ReadFile(dir.Native("setup.exe")), good) << key;
  }
}

// The signing tool's output is what openssl verifies, and what the downloader
// takes.
TEST(InstallerSignature, TheSigningToolsSignatureVerifiesWithOpenssl) {
  testsupport::TempDir dir;
  const std::string publisher = MakeKeyPair(dir, "publisher");
  const std::string installer = Installer();
  WriteFile(dir.Native("setup.exe"), installer);
  // The tool takes the private key, the input and the output file, in that order.
  ASSERT_EQ(testsupport::Run(Q(SIGN_INSTALLER) + " " + Q(dir.Native("publisher.key")) + " " +
                             Q(dir.Native("setup.exe")) + " " + Q(dir.Native("signed.exe"))),
            0);
  const std::string signedInstaller = ReadFile(dir.Native("signed.exe"));
  ASSERT_EQ(signedInstaller.size(), installer.size() + downloader::kTrailerSize);
  EXPECT_EQ(signedInstaller.substr(0, installer.size()), installer);
  // The magic is compared as the last 16 bytes of the output.
  EXPECT_EQ(signedInstaller.substr(signedInstaller.size() - 16), downloader::kSignatureMagic);
  // The signature is cut from just after the installer and verified against the unsigned input.
  WriteFile(dir.Native("sig.bin"), signedInstaller.substr(installer.size(), downloader::kSignatureSize));
  EXPECT_EQ(testsupport::Run("openssl pkeyutl -verify -rawin -pubin -inkey " + Q(publisher) + " -in " +
                             Q(dir.Native("setup.exe")) + " -sigfile " + Q(dir.Native("sig.bin")) + " >/dev/null"),
            0);
  EXPECT_EQ(downloader::VerifyAndStripSignature(dir.Ansi("signed.exe"), platform::fs::FromNative(publisher)),
            Verdict::kGood);
  EXPECT_EQ(ReadFile(dir.Native("signed.exe")), installer);

  // A public key is no signing key; wrong use ends with a message and code.
  EXPECT_NE(testsupport::Run(Q(SIGN_INSTALLER) + " " + Q(publisher) + " " + Q(dir.Native("setup.exe")) + " " +
                             Q(dir.Native("x.exe")) + " 2>/dev/null"),
            0);
  // Called with no arguments, the tool must also end with a nonzero code.
  EXPECT_NE(testsupport::Run(Q(SIGN_INSTALLER) + " 2>/dev/null"), 0);
}

}  // namespace
