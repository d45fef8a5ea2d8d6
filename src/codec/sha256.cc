#include "codec/sha256.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
// After windows.h: bcrypt.h needs its types.
#include <bcrypt.h>
#elif defined(KESTREL_HAVE_LIBCRYPTO)
#include <openssl/evp.h>
#endif

namespace kestrel::codec {

// FIPS 180-4 in portable C++: the digest where the system offers no SHA-256 of its own.
class Portable {
 public:
  Portable();
  void Update(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::array<std::uint8_t, 32> Finish();

 private:
  void Block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

namespace {

constexpr std::array<std::uint32_t, 64> kK = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Portable::Portable()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Portable::Block(const std::uint8_t* p) {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
           std::uint32_t{p[4 * i + 2]} << 8 | std::uint32_t{p[4 * i + 3]};
  }
  for (std::size_t i = 16; i < 64; ++i) {
    std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
  std::uint32_t e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint32_t t1 =
        h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

void Portable::Update(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  std::size_t i = 0;
  if (buffered_ > 0) {
    while (buffered_ < 64 && i < bytes.size()) buf_[buffered_++] = bytes[i++];
    if (buffered_ < 64) return;
    Block(buf_.data());
    buffered_ = 0;
  }
  for (; bytes.size() - i >= 64; i += 64) Block(bytes.data() + i);
  while (i < bytes.size()) buf_[buffered_++] = bytes[i++];
}

std::array<std::uint8_t, 32> Portable::Finish() {
  const std::uint64_t bits = total_ * 8;
  std::array<std::uint8_t, 72> pad{};
  pad[0] = 0x80;
  // Pad to 56 bytes mod 64, then the length in bits, big-endian.
  std::size_t n = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (std::size_t i = 0; i < 8; ++i) {
    pad[n + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  }
  Update(std::span<const std::uint8_t>(pad.data(), n + 8));
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      out[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    }
  }
  return out;
}

#if defined(_WIN32)
// Windows' own CNG (bcrypt.dll, in every supported Windows), which uses the SHA instructions where
// the processor has them.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  Portable fallback;
  bool native = false;
  State() {
    native = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
             BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  }
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  void Update(std::span<const std::uint8_t> bytes) {
    if (!native) return fallback.Update(bytes);
    while (!bytes.empty()) {
      const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
      BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), n, 0);
      bytes = bytes.subspan(n);
    }
  }
  std::array<std::uint8_t, 32> Finish() {
    if (!native) return fallback.Finish();
    std::array<std::uint8_t, 32> out{};
    BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
  }
};
#elif defined(KESTREL_HAVE_LIBCRYPTO)
// OpenSSL's libcrypto, which uses the SHA instructions where the processor has them.
struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  Portable fallback;
  bool native = false;
  State() { native = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1; }
  ~State() { EVP_MD_CTX_free(context); }
  void Update(std::span<const std::uint8_t> bytes) {
    if (!native) return fallback.Update(bytes);
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
  }
  std::array<std::uint8_t, 32> Finish() {
    if (!native) return fallback.Finish();
    std::array<std::uint8_t, 32> out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(context, out.data(), &n);
    return out;
  }
};
#else
struct Sha256::State {
  Portable fallback;
  void Update(std::span<const std::uint8_t> bytes) { fallback.Update(bytes); }
  std::array<std::uint8_t, 32> Finish() { return fallback.Finish(); }
};
#endif

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
void Sha256::Update(std::span<const std::uint8_t> bytes) { state_->Update(bytes); }
std::array<std::uint8_t, 32> Sha256::Finish() { return state_->Finish(); }

std::string ToHex(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xf]);
  }
  return s;
}

}  // namespace kestrel::codec
