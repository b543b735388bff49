// Hashing and signatures against published vectors (FIPS 180-4 examples,
// RFC 8032 section 7.1, RFC 4648), and the ways a signature must fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/crypto.h"

namespace nimbo::crypto {
namespace {

// Reads each pair of hex digits as one byte, so "af82" gives two bytes; a final unpaired digit is
// dropped, and std::stoi throws on a pair that is not hex.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> ArrayFromHex(std::string_view hex) {
  const std::string bytes = FromHex(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// Each digest is compared as lowercase hex text. The million-byte case runs the hash over input
// far longer than one block.
TEST(Sha256Test, MatchesPublishedDigests) {
  struct Case {
    std::string message;
    const char* digest;
  };
  for (const Case& c : {Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                        Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                        Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                        Case{std::string(1000000, 'a'),
                             "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}}) {
    // Only the message size is streamed on failure, because the last message is a million
    // characters long.
    EXPECT_EQ(Hex(Sha256(c.message)), c.digest) << c.message.size() << " bytes";
  }
}

// Writes the same million 'a' bytes as the last in-memory case, so the file hash must equal that
// digest. This shows that reading the file in parts does not change the result.
TEST(Sha256Test, AFileIsHashedAcrossItsPieces) {
  const std::string file = ::testing::TempDir() + "/nimbo-sha256-million-a";
  std::ofstream(file, std::ios::binary) << std::string(1000000, 'a');
  const auto digest = Sha256OfFile(file);
  // The file is removed before the assertions so a failing ASSERT cannot leave it behind in the
  // temporary folder.
  std::remove(file.c_str());
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(Hex(*digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // A path that does not exist yields an empty optional rather than a digest.
  EXPECT_FALSE(Sha256OfFile(::testing::TempDir() + "/nimbo-no-such-file").has_value());
}

// Every field is hex text; the message is hex too, so the empty string stands for an empty
// message.
struct Rfc8032Case {
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

constexpr Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Test, PublishedSignaturesVerifyAndAreReproduced) {
  for (const Rfc8032Case& c : kRfc8032) {
    const auto key = ArrayFromHex<32>(c.public_key);
    const auto signature = ArrayFromHex<64>(c.signature);
    const std::string message = FromHex(c.message);
    EXPECT_TRUE(VerifyEd25519(key, message, signature)) << c.public_key;
    // Ed25519 signatures are deterministic: the same key signs the same bytes.
    const auto secret = ArrayFromHex<64>(std::string(c.secret) + c.public_key);
    // The 64-byte secret passed here is the 32-byte secret followed by the 32-byte public key,
    // both built on the line above.
    const auto made = SignEd25519(secret, message);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, signature) << c.public_key;
  }
}

TEST(Ed25519Test, AnyChangeMakesTheSignatureFail) {
  // Vector 2 is used because its two-byte message has an index 1 to flip.
  const Rfc8032Case& c = kRfc8032[2];
  const auto key = ArrayFromHex<32>(c.public_key);
  const auto signature = ArrayFromHex<64>(c.signature);
  const std::string message = FromHex(c.message);

  std::string changed_message = message;
  changed_message[1] = static_cast<char>(changed_message[1] ^ 1);
  EXPECT_FALSE(VerifyEd25519(key, changed_message, signature));
  // A message longer by a single trailing zero byte must also fail, so verification covers the
  // exact length and not just a prefix.
  EXPECT_FALSE(VerifyEd25519(key, message + '\0', signature));
  EXPECT_FALSE(VerifyEd25519(key, "", signature));
  // Bytes 0 and 31 are the first and last bytes of the R half, and 32 and 63 are the first and
  // last of the S half, so both ends of each half are covered.
  for (const std::size_t at : {0u, 31u, 32u, 63u}) {  // R and S
    auto changed = signature;
    changed[at] ^= 0x01;
    EXPECT_FALSE(VerifyEd25519(key, message, changed)) << "byte " << at;
  }
  // Uses a valid public key from another vector, so the failure comes from a key mismatch rather
  // than a malformed key.
  EXPECT_FALSE(VerifyEd25519(ArrayFromHex<32>(kRfc8032[0].public_key), message, signature));
  EXPECT_FALSE(VerifyEd25519(PublicKey{}, message, signature));
  EXPECT_FALSE(VerifyEd25519(key, message, Signature{}));
}

TEST(Ed25519Test, GeneratedPairsSignAndOnlyTheirOwnPublicKeyAccepts) {
  const auto first = GenerateEd25519KeyPair();
  const auto second = GenerateEd25519KeyPair();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->public_key, second->public_key);
  const Sha256Digest package = Sha256(std::string(100000, 'p'));
  const auto signature = SignDigest(first->secret_key, package);
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(VerifyDigestSignature(first->public_key, package, *signature));
  EXPECT_FALSE(VerifyDigestSignature(second->public_key, package, *signature));
  // Same key and same signature, but the digest of a different package, which must be refused.
  EXPECT_FALSE(VerifyDigestSignature(first->public_key, Sha256(std::string(100000, 'q')), *signature));
  // A secret key whose public half is another's signs nothing.
  SecretKey mixed = first->secret_key;
  // Overwrites bytes 32 to 63, the public half of the 64-byte secret key, with the second pair's
  // public key.
  std::copy(second->public_key.begin(), second->public_key.end(), mixed.begin() + 32);
  EXPECT_FALSE(SignDigest(mixed, package).has_value());
  // Long messages are refused rather than handed to libgcrypt, which cannot hold them.
  EXPECT_FALSE(SignEd25519(first->secret_key, std::string(100000, 'p')).has_value());
  // Verification refuses a message of this length as well, no matter which signature accompanies
  // it.
  EXPECT_FALSE(VerifyEd25519(first->public_key, std::string(100000, 'p'), *signature));
}

// Public keys that libgcrypt cannot take without ending the process are
// refused: each of these ends this test binary when the guard is missing.
TEST(Ed25519Test, KeysLibgcryptCannotTakeAreRefusedNotFatal) {
  const Rfc8032Case& c = kRfc8032[0];
  const auto signature = ArrayFromHex<64>(c.signature);
  PublicKey zeros{};
  PublicKey small_y{};
  small_y[0] = 9;
  PublicKey x_zero{};  // y = p - 1
  x_zero.fill(0xFF);
  x_zero[0] = 0xEC;
  x_zero[31] = 0x7F;
  PublicKey top_word_clear = ArrayFromHex<32>(c.public_key);
  // Clears the last 8 bytes of a valid key, which is its top 64-bit word in the little-endian
  // encoding.
  std::fill(top_word_clear.begin() + 24, top_word_clear.end(), 0);
  PublicKey not_canonical = x_zero;  // y = p + 2
  // Raising the low byte from 0xEC to 0xEF adds 3 to the encoded y, moving it from p - 1 to p + 2.
  not_canonical[0] = 0xEF;
  for (const PublicKey& key : {zeros, small_y, x_zero, top_word_clear, not_canonical}) {
    // Each key is printed as Base64 so that a failure names the key that was not refused.
    EXPECT_FALSE(VerifyEd25519(key, "", signature)) << Base64(key);
  }
}

TEST(Base64Test, PublishedVectorsBothWays) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  for (const Case& c : {Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="},
                        Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    const std::string bytes = c.bytes;
    // The pointer-and-length overload is used because the case holds raw bytes, not a fixed-size
    // key array.
    EXPECT_EQ(Base64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), c.text);
    EXPECT_EQ(DecodeBase64(c.text), bytes) << c.text;
    // Whitespace before and after the text, including CR LF, is skipped when decoding.
    EXPECT_EQ(DecodeBase64(std::string(" ") + c.text + "\r\n"), bytes) << c.text;
  }
  // Rejected inputs include empty text, padding of the wrong length, set bits hidden under padding
  // ("Zh==", "Zm9="), a character outside the alphabet, padding at the start, in the middle or in
  // excess, whitespace inside the text, a single data character, and control bytes.
  for (const char* bad : {"", "Zg=", "Zh==", "Zm9=", "Zm9v!", "=Zm9", "Zm=v", "Zg===", "Zm9v Zm9v", "Z===", "\x01\x02\x03\x04"}) {
    EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
  }
}

TEST(Base64Test, KeyAndSignatureTextsHaveTheirExactLengths) {
  const auto pair = GenerateEd25519KeyPair();
  ASSERT_TRUE(pair.has_value());
  const std::string public_text = Base64(pair->public_key);
  // 32 bytes give 4 * ceil(32 / 3) = 44 characters, the last being one '='.
  EXPECT_EQ(public_text.size(), 44u);
  EXPECT_EQ(ParsePublicKey(public_text + "\n"), pair->public_key);
  EXPECT_EQ(ParseSecretKey(Base64(pair->secret_key)), pair->secret_key);
  // The 64-byte secret key encodes to 88 characters, so it is rejected as a public key.
  EXPECT_FALSE(ParsePublicKey(Base64(pair->secret_key)).has_value());
  EXPECT_FALSE(ParseSignature(public_text).has_value());
  EXPECT_FALSE(ParseSignature("this is no signature").has_value());
  // 200 characters decode to 150 bytes, which does not fit the 64-byte signature.
  EXPECT_FALSE(ParseSignature(std::string(200, 'A')).has_value());
}

}  // namespace
}  // namespace nimbo::crypto
