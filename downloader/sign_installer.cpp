// sign-installer PRIVATE_KEY.pem INSTALLER SIGNED_INSTALLER
// Writes the installer with the publisher's Ed25519 signature appended, in
// the form that the downloader checks (see InstallerSignature.h). The key is
// a PEM "PRIVATE KEY", as `openssl genpkey -algorithm ed25519` makes it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "InstallerSignature.h"

namespace {
bool ReadAll(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PRIVATE_KEY.pem INSTALLER SIGNED_INSTALLER\n", argv[0]);
    return 2;
  }
  std::string key;
  std::string installer;
  if (!ReadAll(argv[1], key)) {
    std::fprintf(stderr, "cannot read the key %s\n", argv[1]);
    return 1;
  }
  if (!ReadAll(argv[2], installer)) {
    std::fprintf(stderr, "cannot read the installer %s\n", argv[2]);
    return 1;
  }
  std::string signedInstaller;
  if (!downloader::SignInstaller(key, installer, signedInstaller)) {
    std::fprintf(stderr, "%s is no Ed25519 private key\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(signedInstaller.data(), static_cast<std::streamsize>(signedInstaller.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
