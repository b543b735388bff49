#include "common/crypto.h"

#include <gcrypt.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace nimbo::crypto {

namespace {

// libgcrypt must be initialised once per process before its first use. No
// secret stays in memory long enough to need its secure-memory pool.
void Initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

struct SexpFree {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

struct MdClose {
  void operator()(gcry_md_hd_t md) const { gcry_md_close(md); }
};

Sexp Build(const char* format, auto... args) {
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, format, args...) != 0) return nullptr;
  return Sexp(sexp);
}

// The bytes of the token `name`'s first value inside sexp.
std::optional<std::string> TokenBytes(gcry_sexp_t sexp, const char* name) {
  const Sexp token(gcry_sexp_find_token(sexp, name, 0));
  if (!token) return std::nullopt;
  std::size_t size = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &size);
  if (data == nullptr) return std::nullopt;
  return std::string(data, size);
}

template <std::size_t N>
bool CopyExact(std::string_view from, std::uint8_t* to) {
  if (from.size() != N) return false;
  std::memcpy(to, from.data(), N);
  return true;
}

// libgcrypt writes an EdDSA point with a 0x40 prefix byte ("native" form).
std::string_view WithoutPointPrefix(std::string_view point) {
  if (point.size() == 33 && static_cast<unsigned char>(point[0]) == 0x40) point.remove_prefix(1);
  return point;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseFixed(std::string_view text) {
  const auto bytes = DecodeBase64(text);
  std::array<std::uint8_t, N> out{};
  if (!bytes || !CopyExact<N>(*bytes, out.data())) return std::nullopt;
  return out;
}

// libgcrypt keeps a data item's length in 16 bits.
constexpr std::size_t kMaxMessage = 16 * 1024;

// libgcrypt 1.10 ends the process (a failed internal size check in its
// Curve25519 field code) when a public key's y coordinate fits in fewer than
// four 64-bit words, or when x is 0. No key that a key generator makes comes
// near that (the chance is 2^-63), so such texts are refused here, with the
// non-canonical encodings (y >= p).
bool UsablePublicKey(const PublicKey& key) {
  bool high_words_zero = (key[31] & 0x7F) == 0;
  for (int i = 24; i < 31; ++i) high_words_zero = high_words_zero && key[i] == 0;
  if (high_words_zero) return false;
  bool middle_all_ones = (key[31] & 0x7F) == 0x7F;
  for (int i = 1; i < 31; ++i) middle_all_ones = middle_all_ones && key[i] == 0xFF;
  return !(middle_all_ones && key[0] >= 0xEC);  // y = p - 1 (x = 0) and y >= p = 2^255 - 19
}

}  // namespace

Sha256Digest Sha256(std::string_view bytes) {
  Initialise();
  Sha256Digest digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
  return digest;
}

std::optional<Sha256Digest> Sha256OfFile(const std::filesystem::path& file) {
  Initialise();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_SHA256, 0) != 0) return std::nullopt;
  const std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdClose> md(raw);
  std::vector<char> piece(65536);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    gcry_md_write(md.get(), piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  Sha256Digest digest{};
  std::memcpy(digest.data(), gcry_md_read(md.get(), GCRY_MD_SHA256), digest.size());
  return digest;
}

std::string Hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  return text;
}

bool VerifyEd25519(const PublicKey& key, std::string_view message, const Signature& signature) {
  Initialise();
  if (message.size() > kMaxMessage || !UsablePublicKey(key)) return false;
  const Sexp public_key = Build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                                static_cast<int>(key.size()), key.data());
  const Sexp data = Build("(data (flags eddsa) (hash-algo sha512) (value %b))",
                          static_cast<int>(message.size()), message.data());
  const Sexp sig = Build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  if (!public_key || !data || !sig) return false;
  return gcry_pk_verify(sig.get(), data.get(), public_key.get()) == 0;
}

std::optional<KeyPair> GenerateEd25519KeyPair() {
  Initialise();
  const Sexp params = Build("(genkey (ecc (curve Ed25519) (flags eddsa)))");
  gcry_sexp_t raw = nullptr;
  if (!params || gcry_pk_genkey(&raw, params.get()) != 0) return std::nullopt;
  const Sexp generated(raw);
  const Sexp secret(gcry_sexp_find_token(generated.get(), "private-key", 0));
  if (!secret) return std::nullopt;
  const auto q = TokenBytes(secret.get(), "q");
  const auto d = TokenBytes(secret.get(), "d");
  KeyPair pair;
  if (!q || !d || !CopyExact<32>(WithoutPointPrefix(*q), pair.public_key.data()) ||
      !CopyExact<32>(*d, pair.secret_key.data())) {
    return std::nullopt;
  }
  std::memcpy(pair.secret_key.data() + 32, pair.public_key.data(), 32);
  return pair;
}

bool VerifyDigestSignature(const PublicKey& key, const Sha256Digest& digest, const Signature& signature) {
  return VerifyEd25519(key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), signature);
}

std::optional<Signature> SignDigest(const SecretKey& key, const Sha256Digest& digest) {
  return SignEd25519(key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<Signature> SignEd25519(const SecretKey& key, std::string_view message) {
  Initialise();
  if (message.size() > kMaxMessage) return std::nullopt;
  PublicKey own{};
  std::memcpy(own.data(), key.data() + 32, 32);
  if (!UsablePublicKey(own)) return std::nullopt;
  const Sexp secret_key = Build("(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32,
                                key.data() + 32, 32, key.data());
  const Sexp data = Build("(data (flags eddsa) (hash-algo sha512) (value %b))",
                          static_cast<int>(message.size()), message.data());
  gcry_sexp_t raw = nullptr;
  if (!secret_key || !data || gcry_pk_sign(&raw, data.get(), secret_key.get()) != 0) return std::nullopt;
  const Sexp sig(raw);
  const auto r = TokenBytes(sig.get(), "r");
  const auto s = TokenBytes(sig.get(), "s");
  Signature signature{};
  if (!r || !s || !CopyExact<32>(*r, signature.data()) || !CopyExact<32>(*s, signature.data() + 32)) {
    return std::nullopt;
  }
  // A secret key whose public half does not belong to its seed signs
  // garbage; refuse it here rather than publish a package nobody accepts.
  if (!VerifyEd25519(own, message, signature)) return std::nullopt;
  return signature;
}

std::string Base64(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t chunk = (std::uint32_t{bytes[i]} << 16) |
                                (i + 1 < size ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (i + 2 < size ? std::uint32_t{bytes[i + 2]} : 0);
    text.push_back(kAlphabet[(chunk >> 18) & 63]);
    text.push_back(kAlphabet[(chunk >> 12) & 63]);
    text.push_back(i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=');
    text.push_back(i + 2 < size ? kAlphabet[chunk & 63] : '=');
  }
  return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  std::uint32_t chunk = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) return std::nullopt;
    chunk = (chunk << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<char>(chunk >> 16));
      out.push_back(static_cast<char>(chunk >> 8));
      out.push_back(static_cast<char>(chunk));
      chunk = 0;
    }
  }
  if (padding == 1) {  // 3 symbols, 18 bits: 2 bytes and 2 bits that must be zero
    if ((chunk & 3) != 0) return std::nullopt;
    out.push_back(static_cast<char>(chunk >> 10));
    out.push_back(static_cast<char>(chunk >> 2));
  } else if (padding == 2) {  // 2 symbols, 12 bits: 1 byte and 4 bits that must be zero
    if ((chunk & 15) != 0) return std::nullopt;
    out.push_back(static_cast<char>(chunk >> 4));
  }
  return out;
}

std::optional<PublicKey> ParsePublicKey(std::string_view text) { return ParseFixed<32>(text); }
std::optional<SecretKey> ParseSecretKey(std::string_view text) { return ParseFixed<64>(text); }
std::optional<Signature> ParseSignature(std::string_view text) { return ParseFixed<64>(text); }

}  // namespace nimbo::crypto
