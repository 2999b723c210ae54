// Exam-package cryptography against the openssl command line: it reads the
// viewer's public key, wraps package keys under it and encrypts packages.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ChildView.h"
#include "ExamCrypto.h"
#include "HostDispatch.h"
#include "TestSupport.h"
#include "platform/fake_browser.h"
#include "platform/fs.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunOutput;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using testsupport::Hex;
using testsupport::Q;

int Shell(const std::string& command) { return testsupport::Run(command); }

// Gives the same bytes for the same seed on every run, using a 32-bit xorshift with shifts 13, 17
// and 5.
std::string Pseudorandom(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The +1 keeps seed 0 from starting xorshift at state 0, which it would never leave; seed 0
  // gives x = 1. Unsigned arithmetic wraps, so the product is defined for any seed.
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

// One key pair for the whole program, as the viewer makes one per run.
CExamCrypto& Crypto() {
  // A function-local static is built on first call and kept until exit, so tests using Crypto()
  // share one key pair while tests that declare their own CExamCrypto get a new one.
  static CExamCrypto crypto;
  return crypto;
}

class CryptoTest : public ::testing::Test {
 protected:
  // Writes the viewer's public key as DER for openssl; gives its path.
  std::string PublicKeyDer(CExamCrypto& crypto) {
    // The public key is one line of Base64, so openssl base64 -d needs -A to decode it.
    WriteFile(tmp.Native("pub.b64"), crypto.GetPublicKeyBase64());
    EXPECT_EQ(Shell("openssl base64 -d -A -in " + Q(tmp.Native("pub.b64")) + " -out " + Q(tmp.Native("pub.der"))), 0);
    return tmp.Native("pub.der");
  }

  // The key wrapped by openssl under the viewer's public key, raw bytes.
  std::string Wrap(CExamCrypto& crypto, const std::string& key, const std::string& padding = "pkcs1") {
    const std::string der = PublicKeyDer(crypto);
    WriteFile(tmp.Native("key.txt"), key);
    const int rc =
        Shell("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + Q(der) + " -in " + Q(tmp.Native("key.txt")) +
              " -out " + Q(tmp.Native("wrapped.bin")) + " -pkeyopt rsa_padding_mode:" + padding);
    EXPECT_EQ(rc, 0);
    return ReadFile(tmp.Native("wrapped.bin"));
  }

  // Base64 by openssl: on one line, or in lines of 64 characters.
  std::string Base64(const std::string& bytes, bool oneLine = true) {
    WriteFile(tmp.Native("b64.in"), bytes);
    // Without -A, openssl breaks the output into lines of 64 characters, which checks that the
    // unwrapper skips line breaks.
    return RunOutput("openssl base64 " + std::string(oneLine ? "-A " : "") + "-in " + Q(tmp.Native("b64.in")));
  }

  // Encrypts a file with openssl enc (AES-ECB, PKCS #7) under the key text.
  void Encrypt(const std::string& plainNative, const std::string& key, const std::string& outNative) {
    // The cipher follows from the key length in bytes: 16 gives aes-128-ecb, 24 aes-192-ecb, 32
    // aes-256-ecb. -K takes the raw key in hex, ECB needs no IV, and PKCS #7 padding is the
    // openssl enc default.
    const std::string cipher = "aes-" + std::to_string(key.size() * 8) + "-ecb";
    ASSERT_EQ(Shell("openssl enc -" + cipher + " -K " + Hex(key) + " -in " + Q(plainNative) + " -out " + Q(outNative)),
              0);
  }

  TempDir tmp;
};

TEST_F(CryptoTest, PublicKeyIsOneLineOf1024BitRsaWithExponent17) {
  const std::string text = Crypto().GetPublicKeyBase64();
  // 216 Base64 characters ending in "==" decode to 216 / 4 × 3 − 2 = 160 bytes, the DER size
  // checked below.
  EXPECT_EQ(text.size(), 216u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(214), "==");
  // A second call gives the same text, so one object keeps one key pair.
  EXPECT_EQ(Crypto().GetPublicKeyBase64(), text);

  const std::string der = PublicKeyDer(Crypto());
  EXPECT_EQ(std::filesystem::file_size(der), 160u);
  const std::string described = RunOutput("openssl pkey -pubin -inform DER -in " + Q(der) + " -noout -text");
  EXPECT_NE(described.find("Public-Key: (1024 bit)"), std::string::npos) << described;
  EXPECT_NE(described.find("Exponent: 17 (0x11)"), std::string::npos) << described;
  // The SubjectPublicKeyInfo names rsaEncryption with NULL parameters.
  const std::string parsed = RunOutput("openssl asn1parse -inform DER -in " + Q(der));
  EXPECT_NE(parsed.find("rsaEncryption"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("NULL"), std::string::npos) << parsed;
}

TEST_F(CryptoTest, EveryKeyPairIsNew) {
  CExamCrypto other;
  EXPECT_EQ(other.GetPublicKeyBase64().size(), 216u);
  EXPECT_NE(other.GetPublicKeyBase64(), Crypto().GetPublicKeyBase64());
}

TEST_F(CryptoTest, UnwrapsPkcs1KeysInOneLineOrManyAndKeepsTheKey) {
  CExamCrypto crypto;
  // Before any unwrap, the kept package key is empty.
  EXPECT_EQ(crypto.GetPackageKey(), "");
  const std::string wrapped = Wrap(crypto, "0123456789abcdef");
  // 128 bytes is one RSA block for the 1024-bit modulus.
  EXPECT_EQ(wrapped.size(), 128u);
  EXPECT_EQ(crypto.DecryptPackageKey(Base64(wrapped)), "0123456789abcdef");
  EXPECT_EQ(crypto.GetPackageKey(), "0123456789abcdef");

  const std::string lines = Base64(Wrap(crypto, "abcdefghijklmnopqrstuvwxyz012345"), false);
  ASSERT_NE(lines.find('\n'), std::string::npos);
  EXPECT_EQ(crypto.DecryptPackageKey(lines), "abcdefghijklmnopqrstuvwxyz012345");
  // Other characters outside the alphabet are skipped too.
  std::string spaced;
  // Every Base64 character is followed by a space and a tab, and CR LF surround the whole text.
  for (char c : Base64(Wrap(crypto, "zyxwvutsrqponmlk"))) spaced += std::string(1, c) + " \t";
  EXPECT_EQ(crypto.DecryptPackageKey("\r\n" + spaced + "\r\n"), "zyxwvutsrqponmlk");
  EXPECT_EQ(crypto.GetPackageKey(), "zyxwvutsrqponmlk");
}

TEST_F(CryptoTest, RejectedWrappedKeysLeaveTheKeptKey) {
  CExamCrypto crypto;
  const std::string good = Wrap(crypto, "0123456789abcdef");
  // A good key is kept first, so each case below can check that a refusal leaves it in place.
  ASSERT_EQ(crypto.DecryptPackageKey(Base64(good)), "0123456789abcdef");

  const std::string oaep = Wrap(crypto, "ffffffffffffffff", "oaep");
  // Each case has the wrong padding, a length other than the 128-byte block, 128 bytes that fail
  // the PKCS #1 check or exceed the modulus, or no Base64 at all.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"OAEP padding", Base64(oaep)},
      {"127 bytes", Base64(good.substr(0, 127))},
      {"129 bytes", Base64(good + "x")},
      {"128 bytes that are no PKCS #1 block", Base64(Pseudorandom(128, 7))},
      {"128 bytes above the modulus", Base64(std::string(128, '\xff'))},
      {"128 zero bytes", Base64(std::string(128, '\0'))},
      {"empty text", ""},
      {"no Base64 at all", "!!!! ???? ----"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refusal throws CryptoPP::Exception instead of returning empty text.
    EXPECT_THROW(crypto.DecryptPackageKey(c.text), CryptoPP::Exception);
    EXPECT_EQ(crypto.GetPackageKey(), "0123456789abcdef");
  }
}

TEST_F(CryptoTest, DecryptsAes128192And256EcbFiles) {
  const struct {
    std::string key;
    std::size_t size;
  } cases[] = {
      {"0123456789abcdef", 1000},                    // AES-128
      {"0123456789abcdefghijklmn", 4096},            // AES-192, a multiple of 16: one full padding block
      {"0123456789abcdefghijklmnopqrstuv", 700001},  // AES-256, several read chunks
      {"0123456789abcdef", 0},                       // empty plaintext: a single padding block
      {"0123456789abcdef", 15},
      {"0123456789abcdef", 16},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.size() * 8);
    SCOPED_TRACE(c.size);
    const std::string plain = tmp.Native("plain" + std::to_string(n));
    const std::string package = tmp.Native("p" + std::to_string(n) + ".bin");
    const std::string zip = "p" + std::to_string(n) + ".zip";
    // Seeding by case index gives each case different data.
    WriteFile(plain, Pseudorandom(c.size, static_cast<unsigned>(n)));
    Encrypt(plain, c.key, package);
    // Padding adds 1 to 16 bytes, so the package is the next multiple of 16 above the plaintext:
    // 1000 gives 1008, 4096 gives 4112, 0 and 15 give 16, and 16 gives 32.
    EXPECT_EQ(std::filesystem::file_size(package), (c.size / 16 + 1) * 16);
    // DecryptFile takes the output path, then the key text, then the input path, both paths in
    // ANSI form.
    EXPECT_TRUE(Crypto().DecryptFile(tmp.Ansi(zip), c.key, tmp.Ansi("p" + std::to_string(n) + ".bin")));
    EXPECT_EQ(ReadFile(tmp.Native(zip)), ReadFile(plain));
    ++n;
  }
}

TEST_F(CryptoTest, KeyTextEndsAtItsFirstZeroByte) {
  const std::string key("0123456789abcdef\0tail", 21);
  CExamCrypto crypto;
  // The unwrapped key and the kept key are all 21 bytes, with the zero and the tail included.
  EXPECT_EQ(crypto.DecryptPackageKey(Base64(Wrap(crypto, key))), key);
  EXPECT_EQ(crypto.GetPackageKey(), key);
  WriteFile(tmp.Native("plain"), "question paper");
  Encrypt(tmp.Native("plain"), "0123456789abcdef", tmp.Native("p.bin"));
  // DecryptFile stops the key text at its zero, so a package encrypted under the first 16 bytes
  // alone decrypts with it.
  EXPECT_TRUE(crypto.DecryptFile(tmp.Ansi("p.zip"), crypto.GetPackageKey(), tmp.Ansi("p.bin")));
  EXPECT_EQ(ReadFile(tmp.Native("p.zip")), "question paper");
}

TEST_F(CryptoTest, DecryptionFailures) {
  const std::string key = "0123456789abcdef";
  WriteFile(tmp.Native("plain"), Pseudorandom(5000, 3));
  Encrypt(tmp.Native("plain"), key, tmp.Native("good.bin"));
  const std::string good = ReadFile(tmp.Native("good.bin"));
  WriteFile(tmp.Native("empty.bin"), "");
  WriteFile(tmp.Native("short.bin"), good.substr(0, good.size() - 1));
  WriteFile(tmp.Native("long.bin"), good + "x");
  // 17 bytes is neither empty nor a multiple of the 16-byte block.
  WriteFile(tmp.Native("odd.bin"), good.substr(0, 17));

  const struct {
    const char* what;
    std::string key;
    std::string input;   // ANSI
    std::string output;  // ANSI
    bool outputMade;
  } cases[] = {
      {"20-character key", "0123456789abcdefghij", tmp.Ansi("good.bin"), tmp.Ansi("o1.zip"), false},
      {"empty key", "", tmp.Ansi("good.bin"), tmp.Ansi("o2.zip"), false},
      {"wrong key of a valid length", "fedcba9876543210", tmp.Ansi("good.bin"), tmp.Ansi("o3.zip"), true},
      {"empty package", key, tmp.Ansi("empty.bin"), tmp.Ansi("o4.zip"), true},
      {"one byte short", key, tmp.Ansi("short.bin"), tmp.Ansi("o5.zip"), true},
      {"one byte long", key, tmp.Ansi("long.bin"), tmp.Ansi("o6.zip"), true},
      {"17 bytes", key, tmp.Ansi("odd.bin"), tmp.Ansi("o7.zip"), true},
      {"missing package", key, tmp.Ansi("missing.bin"), tmp.Ansi("o8.zip"), true},
      {"output folder missing", key, tmp.Ansi("good.bin"), tmp.Ansi("nofolder/o9.zip"), false},
      {"output is the input", key, tmp.Ansi("good.bin"), tmp.Ansi("good.bin"), true},
  };
  // The 20-character key, the empty key and an output in a missing folder fail without making a
  // file; every other failure leaves an output file behind, even when the package is missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Crypto().DecryptFile(c.output, c.key, c.input));
    EXPECT_EQ(Exists(platform::fs::ToNative(c.output)), c.outputMade);
  }
  // Even when the output path is the input path, the package bytes stay intact.
  EXPECT_EQ(ReadFile(tmp.Native("good.bin")), good);
}

TEST_F(CryptoTest, OutputIsCreatedBeforeTheInputIsOpenedAndReplacesAnOldFile) {
  WriteFile(tmp.Native("old.zip"), std::string(100000, 'o'));
  // The output is emptied before the missing input is found, so an old file at that path is lost
  // even though the call fails.
  EXPECT_FALSE(Crypto().DecryptFile(tmp.Ansi("old.zip"), "0123456789abcdef", tmp.Ansi("missing.bin")));
  EXPECT_EQ(std::filesystem::file_size(tmp.Native("old.zip")), 0u);
}

// The host methods on a view with a recording browser.
class CryptoHostTest : public CryptoTest {
 protected:
  // The view owns a new fake browser, so its host methods run without a real browser.
  CChildView view{std::make_unique<platform::FakeBrowserControl>()};
};

TEST_F(CryptoHostTest, GetPublicKeyAndDecryptAesKey) {
  const std::string key = view.getPublicKey();
  EXPECT_EQ(key.size(), 216u);
  EXPECT_EQ(view.getPublicKey(), key);
  WriteFile(tmp.Native("pub.b64"), key);
  ASSERT_EQ(Shell("openssl base64 -d -A -in " + Q(tmp.Native("pub.b64")) + " -out " + Q(tmp.Native("pub.der"))), 0);
  auto wrap = [&](const std::string& packageKey, const std::string& padding) {
    WriteFile(tmp.Native("key.txt"), packageKey);
    EXPECT_EQ(
        Shell("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + Q(tmp.Native("pub.der")) + " -in " +
              Q(tmp.Native("key.txt")) + " -out " + Q(tmp.Native("w.bin")) + " -pkeyopt rsa_padding_mode:" + padding),
        0);
    return Base64(ReadFile(tmp.Native("w.bin")), false);
  };
  EXPECT_EQ(view.decryptAESKey(wrap("0123456789abcdef", "pkcs1")), "0123456789abcdef");
  // Unlike DecryptPackageKey, decryptAESKey answers OAEP padding or text that is no key with an
  // empty string and does not throw.
  EXPECT_EQ(view.decryptAESKey(wrap("ffffffffffffffff", "oaep")), "");
  EXPECT_EQ(view.decryptAESKey("not a key"), "");
  // The returned text ends at the key's first zero byte.
  EXPECT_EQ(view.decryptAESKey(wrap(std::string("0123456789abcdef\0zz", 19), "pkcs1")), "0123456789abcdef");

  // Through window.external as the page calls it.
  const platform::ExternalResult viaPage =
      DispatchHostCall(view, "decryptAESKey", {platform::ScriptValue::String(wrap("abcdefghabcdefgh", "pkcs1"))});
  // DispatchHostCall calls the method by name with script values, as the page does; when ok is
  // false, error holds the reason.
  ASSERT_TRUE(viaPage.ok) << viaPage.error;
  EXPECT_EQ(viaPage.value.text, "abcdefghabcdefgh");
  const platform::ExternalResult publicKey = DispatchHostCall(view, "getPublicKey", {});
  ASSERT_TRUE(publicKey.ok) << publicKey.error;
  EXPECT_EQ(publicKey.value.text, key);
}

TEST_F(CryptoHostTest, DecryptOfflinePackageFile) {
  const std::string key = "0123456789abcdef";
  const std::string plain = Pseudorandom(3000, 9);
  WriteFile(tmp.Native("plain"), plain);

  // Success: the ".zip" file beside the package, which stays.
  std::filesystem::create_directories(tmp.Native("exam_data/offline"));
  Encrypt(tmp.Native("plain"), key, tmp.Native("exam_data/offline/offline.bin"));
  // The output is the package path with ".bin" replaced by ".zip", and the package itself is kept.
  EXPECT_TRUE(view.decryptOfflinePkgFile(tmp.Ansi("exam_data/offline/offline.bin"), key));
  EXPECT_EQ(ReadFile(tmp.Native("exam_data/offline/offline.zip")), plain);
  EXPECT_TRUE(Exists(tmp.Native("exam_data/offline/offline.bin")));

  // Every ".bin" changes, folders included: the output folder must exist.
  std::filesystem::create_directories(tmp.Native("pkg.bin"));
  Encrypt(tmp.Native("plain"), key, tmp.Native("pkg.bin/p.bin"));
  // "pkg.bin/p.bin" maps to "pkg.zip/p.zip", so the call fails until that folder exists.
  EXPECT_FALSE(view.decryptOfflinePkgFile(tmp.Ansi("pkg.bin/p.bin"), key));
  EXPECT_FALSE(Exists(tmp.Native("pkg.zip")));
  std::filesystem::create_directories(tmp.Native("pkg.zip"));
  EXPECT_TRUE(view.decryptOfflinePkgFile(tmp.Ansi("pkg.bin/p.bin"), key));
  EXPECT_EQ(ReadFile(tmp.Native("pkg.zip/p.zip")), plain);

  // Failures delete the output, a stale one included; the package stays.
  const struct {
    const char* what;
    std::string key;
  } failures[] = {{"20-character key", "0123456789abcdefghij"}, {"wrong key", "fedcba9876543210"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    // A stale output is written first, to show that a failure also deletes an output that was
    // already there.
    WriteFile(tmp.Native("exam_data/offline/offline.zip"), "stale");
    EXPECT_FALSE(view.decryptOfflinePkgFile(tmp.Ansi("exam_data/offline/offline.bin"), f.key));
    EXPECT_FALSE(Exists(tmp.Native("exam_data/offline/offline.zip")));
    EXPECT_TRUE(Exists(tmp.Native("exam_data/offline/offline.bin")));
  }
  WriteFile(tmp.Native("empty.bin"), "");
  // Empty, wrongly sized and missing packages also fail and leave no ".zip".
  EXPECT_FALSE(view.decryptOfflinePkgFile(tmp.Ansi("empty.bin"), key));
  EXPECT_FALSE(Exists(tmp.Native("empty.zip")));
  WriteFile(tmp.Native("odd.bin"), std::string(20, 'x'));
  EXPECT_FALSE(view.decryptOfflinePkgFile(tmp.Ansi("odd.bin"), key));
  EXPECT_FALSE(Exists(tmp.Native("odd.zip")));
  EXPECT_FALSE(view.decryptOfflinePkgFile(tmp.Ansi("missing.bin"), key));
  EXPECT_FALSE(Exists(tmp.Native("missing.zip")));

  // Without ".bin" nothing is touched (".BIN" does not count).
  Encrypt(tmp.Native("plain"), key, tmp.Native("package.BIN"));
  const std::string before = ReadFile(tmp.Native("package.BIN"));
  // The suffix match is case-sensitive: with ".BIN" the call returns FALSE, writes no ".zip" and
  // leaves the package unchanged.
  EXPECT_FALSE(view.decryptOfflinePkgFile(tmp.Ansi("package.BIN"), key));
  EXPECT_EQ(ReadFile(tmp.Native("package.BIN")), before);
  EXPECT_FALSE(Exists(tmp.Native("package.zip")));
}

TEST_F(CryptoHostTest, OfflinePackageUnderAKoreanFolderThroughThePage) {
  const std::string key = "0123456789abcdefghijklmnopqrstuv";
  WriteFile(tmp.Native("plain"), "offline exam");
  std::filesystem::create_directories(tmp.Native("시험"));
  Encrypt(tmp.Native("plain"), key, tmp.Native("시험/offline.bin"));
  // The native path with the Korean folder name goes through the page call as a plain string,
  // together with a 32-byte key.
  const platform::ExternalResult result = DispatchHostCall(
      view, "decryptOfflinePkgFile",
      {platform::ScriptValue::String(tmp.Native("시험/offline.bin")), platform::ScriptValue::String(key)});
  ASSERT_TRUE(result.ok) << result.error;
  // The page receives a boolean result, true when decryption succeeded.
  EXPECT_TRUE(result.value.boolean);
  EXPECT_EQ(ReadFile(tmp.Native("시험/offline.zip")), "offline exam");
}

}  // namespace
