#include "hash/hash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace vellumix::hash {

std::string Bytes(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    // SHA-256 over memory fails only when the crypto library itself is broken (for example it
    // cannot allocate); there is no meaningful clip identity without it.
    std::fputs("hash: SHA-256 digest failed\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * length, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::string String(std::string_view text) { return Bytes(text); }

}  // namespace vellumix::hash
