// Private keys from PEM and DER: every form the openssl command writes (keys
// made by make_private_key_fixtures.py), Wycheproof's signing keys end to
// end, and damaged structures, which must all be refused with a reason.
#include <gtest/gtest.h>

#include "crypto/big_int.h"
#include "crypto/ecdsa.h"
#include "crypto/rsa_sign.h"
#include "crypto/rsa_verify.h"
#include "crypto/sha256.h"
#include "tests/crypto/hex.h"
#include "tests/crypto/vector_files.h"
#include "tests/tls/private_key_fixtures.h"
#include "tls/pem.h"
#include "tls/private_key.h"

namespace qv {
namespace {

using test::fromHex;
using test::hex;

const char* typeName(PrivateKeyType type) {
  switch (type) {
    case PrivateKeyType::kRsa:
      return "kRsa";
    case PrivateKeyType::kRsaPss:
      return "kRsaPss";
    case PrivateKeyType::kEc:
      return "kEc";
  }
  return "?";
}

// The DER of a PEM text's private key block.
Bytes pemBody(std::string_view pem) {
  const std::size_t label = pem.find("PRIVATE KEY-----");
  const std::size_t start = pem.find('\n', label) + 1;
  Bytes der;
  EXPECT_TRUE(base64Decode(pem.substr(start, pem.find("-----END", start) - start), der));
  return der;
}

Bytes der(std::uint8_t tag, std::string_view content) {
  Bytes out(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    out.push_back(static_cast<char>(content.size()));
  } else {
    const Bytes length = BigInt(static_cast<std::int32_t>(content.size())).toBytes();
    out.push_back(static_cast<char>(0x80 | length.size()));
    out += length;
  }
  return out + Bytes(content);
}

Bytes derInt(const BigInt& value) {
  Bytes bytes = value.toBytes(1);
  if (static_cast<unsigned char>(bytes[0]) & 0x80) bytes.insert(0, 1, '\0');
  return der(0x02, bytes);
}

// Each key is read in both ways, is what openssl says it is, and works.
TEST(PrivateKey, EveryFormOpensslWrites) {
  for (const auto& f : test::kGoodKeys) {
    SCOPED_TRACE(f.name);
    std::string error;
    const auto key = ReadPemPrivateKey(f.pem, &error);
    ASSERT_TRUE(key.has_value()) << error;
    EXPECT_STREQ(typeName(key->type), f.type);
    const auto fromDer = ReadDerPrivateKey(pemBody(f.pem), &error);
    ASSERT_TRUE(fromDer.has_value()) << error;
    EXPECT_EQ(fromDer->type, key->type);
    const Bytes digest = sha256Digest(f.name);
    if (key->type == PrivateKeyType::kEc) {
      EXPECT_EQ(hex(sha256Digest(key->ecPublic)), f.publicSha256);
      EXPECT_EQ(key->curve,
                std::string_view(f.name).substr(0, 5) == "ec256" ? EcCurve::kP256 : EcCurve::kP384);
      EXPECT_EQ(key->ecScalar.size(), ecFieldSize(key->curve));
      EXPECT_EQ(fromDer->ecScalar, key->ecScalar);
      const Bytes sig = ecdsaSignDer(key->curve, key->ecScalar, HashAlgorithm::kSha256, digest);
      EXPECT_TRUE(ecdsaVerifyDer(key->curve, key->ecPublic, digest, sig));
    } else {
      EXPECT_EQ(hex(sha256Digest(key->rsa.n.toBytes())), f.publicSha256);
      EXPECT_TRUE(key->rsa.hasCrt());
      EXPECT_EQ(fromDer->rsa.d, key->rsa.d);
      EXPECT_FALSE(rsaSignPss(key->rsa, HashAlgorithm::kSha256, digest, Bytes(32, 's')).empty());
    }
  }
}

TEST(PrivateKey, RefusesEncryptedAndForeignKeys) {
  for (const auto& f : test::kBadKeys) {
    std::string error;
    EXPECT_FALSE(ReadPemPrivateKey(f.pem, &error).has_value()) << f.name;
    EXPECT_NE(error.find(f.reason), std::string::npos) << f.name << ": " << error;
  }
}

// PKCS#1 PEM and PKCS#8 DER of Wycheproof's signing keys sign exactly the
// expected PKCS#1 v1.5 signatures (so every CRT value was read right).
TEST(PrivateKey, WycheproofSigningKeysEndToEnd) {
  const test::Json root = test::readWycheproof("rsa_pkcs1_2048_sig_gen_test.json");
  int checked = 0;
  for (const auto& group : root["testGroups"].items) {
    if (group["sha"].str() != "SHA-256") continue;
    std::string error;
    const auto fromPem = ReadPemPrivateKey(group["privateKeyPem"].str(), &error);
    ASSERT_TRUE(fromPem.has_value()) << error;
    const auto fromPkcs8 = ReadDerPrivateKey(fromHex(group["privateKeyPkcs8"].str()), &error);
    ASSERT_TRUE(fromPkcs8.has_value()) << error;
    for (const auto& t : group["tests"].items) {
      if (t["result"].str() == "invalid") continue;
      const Bytes digest = sha256Digest(fromHex(t["msg"].str()));
      EXPECT_EQ(hex(rsaSignPkcs1Digest(fromPem->rsa, HashAlgorithm::kSha256, digest)), t["sig"].str());
      EXPECT_EQ(hex(rsaSignPkcs1Digest(fromPkcs8->rsa, HashAlgorithm::kSha256, digest)), t["sig"].str());
      ++checked;
    }
  }
  EXPECT_GT(checked, 5);
}

// Every prefix of every key, and every key with a byte appended, is refused.
TEST(PrivateKey, TruncatedAndExtendedDer) {
  for (const auto& f : test::kGoodKeys) {
    const Bytes good = pemBody(f.pem);
    for (std::size_t n = 0; n < good.size(); ++n) {
      std::string error;
      ASSERT_FALSE(ReadDerPrivateKey(good.substr(0, n), &error).has_value()) << f.name << " " << n;
      ASSERT_FALSE(error.empty());
    }
    EXPECT_FALSE(ReadDerPrivateKey(good + "\x01", nullptr).has_value()) << f.name;
  }
}

// RSAPrivateKey from its fields, so each can be damaged on its own.
struct RsaFields {
  BigInt version = 0, n, e, d, p, q, dP, dQ, qInv;
  Bytes encode() const {
    Bytes body;
    for (const BigInt* v : {&version, &n, &e, &d, &p, &q, &dP, &dQ, &qInv}) body += derInt(*v);
    return der(0x30, body);
  }
};

TEST(PrivateKey, InconsistentRsaValues) {
  const auto good = ReadPemPrivateKey(test::kGoodKeys[0].pem, nullptr);
  ASSERT_TRUE(good.has_value());
  const RsaKey& k = good->rsa;
  RsaFields base;
  base.n = k.n;
  base.e = k.e;
  base.d = k.d;
  base.p = k.p;
  base.q = k.q;
  base.dP = k.d % (k.p - BigInt(1));
  base.dQ = k.d % (k.q - BigInt(1));
  base.qInv = modInverse(k.q, k.p);
  ASSERT_TRUE(ReadDerPrivateKey(base.encode(), nullptr).has_value());
  struct Case {
    const char* what;
    void (*damage)(RsaFields&);
    const char* reason;
  };
  const Case cases[] = {
      {"multi-prime version", [](RsaFields& f) { f.version = 1; }, "multi-prime"},
      {"q off by two", [](RsaFields& f) { f.q = f.q + BigInt(2); }, "primes"},
      {"p = 1",
       [](RsaFields& f) {
         f.p = 1;
         f.q = f.n;
       },
       "primes"},
      {"dP off by one", [](RsaFields& f) { f.dP = f.dP + BigInt(1); }, "CRT"},
      {"wrong qInv", [](RsaFields& f) { f.qInv = f.qInv + BigInt(1); }, "CRT"},
      {"even exponent", [](RsaFields& f) { f.e = 65536; }, "exponent"},
      {"d = 0", [](RsaFields& f) { f.d = 0; }, "exponent"},
      {"300-bit modulus", [](RsaFields& f) { f.n = BigInt(1).shiftLeft(299) + BigInt(1); }, "modulus"},
  };
  for (const Case& c : cases) {
    RsaFields f = base;
    c.damage(f);
    std::string error;
    EXPECT_FALSE(ReadDerPrivateKey(f.encode(), &error).has_value()) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  // A negative modulus (no zero byte before a set top bit).
  Bytes body = derInt(0) + der(0x02, k.n.toBytes());
  for (const BigInt* v : {&base.e, &base.d, &base.p, &base.q, &base.dP, &base.dQ, &base.qInv})
    body += derInt(*v);
  EXPECT_FALSE(ReadDerPrivateKey(der(0x30, body), nullptr).has_value());
}

const Bytes kP256Oid = fromHex("2a8648ce3d030107");
const Bytes kP384Oid = fromHex("2b81040022");

Bytes sec1(std::string_view scalar, std::string_view curveOid, std::string_view point) {
  Bytes body = derInt(1) + der(0x04, scalar);
  if (!curveOid.empty()) body += der(0xA0, der(0x06, curveOid));
  if (!point.empty()) body += der(0xA1, der(0x03, Bytes(1, '\0') + Bytes(point)));
  return der(0x30, body);
}

Bytes pkcs8Ec(std::string_view curveOid, std::string_view inner, std::string_view after = "") {
  return der(0x30, derInt(0) + der(0x30, der(0x06, fromHex("2a8648ce3d0201")) + der(0x06, curveOid)) +
                       der(0x04, inner) + Bytes(after));
}

TEST(PrivateKey, EcStructures) {
  const Bytes one = Bytes(31, '\0') + "\x01";
  const Bytes g = ecPublicKey(EcCurve::kP256, one);
  const Bytes twoG = ecPublicKey(EcCurve::kP256, Bytes(31, '\0') + "\x02");
  const auto key = ReadDerPrivateKey(sec1("\x01", kP256Oid, ""), nullptr);  // short scalar, padded
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->ecScalar, one);
  EXPECT_EQ(key->ecPublic, g);
  EXPECT_TRUE(ReadDerPrivateKey(pkcs8Ec(kP256Oid, sec1(one, kP256Oid, g)), nullptr).has_value());
  // OneAsymmetricKey's attributes and public key after the key are passed over.
  const Bytes v2 =
      der(0x30, derInt(1) + der(0x30, der(0x06, fromHex("2a8648ce3d0201")) + der(0x06, kP256Oid)) +
                    der(0x04, sec1(one, "", "")) + der(0xA0, "") + der(0x81, Bytes(1, '\0') + g));
  EXPECT_TRUE(ReadDerPrivateKey(v2, nullptr).has_value());
  struct Case {
    const char* what;
    Bytes der;
    const char* reason;
  };
  const Case cases[] = {
      {"zero scalar", sec1(Bytes(32, '\0'), kP256Oid, ""), "out of range"},
      {"scalar above n", sec1(Bytes(32, '\xff'), kP256Oid, ""), "out of range"},
      {"scalar too long", sec1(Bytes(33, '\x01'), kP256Oid, ""), "length"},
      {"empty scalar", sec1("", kP256Oid, ""), "length"},
      {"point of another scalar", sec1(one, kP256Oid, twoG), "does not belong"},
      {"no curve", sec1(one, "", ""), "no curve"},
      {"other curve", sec1(one, fromHex("2b81040023"), ""), "unsupported curve"},
      {"curves disagree", pkcs8Ec(kP256Oid, sec1(Bytes(47, '\0') + "\x01", kP384Oid, "")),
       "different curves"},
      {"bad version", der(0x30, derInt(2) + der(0x04, one)), "not a PKCS#8"},
      {"PKCS#8 with data after the key", pkcs8Ec(kP256Oid, sec1(one, "", ""), derInt(5)), "after the key"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadDerPrivateKey(c.der, &error).has_value()) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

TEST(PrivateKey, PemFraming) {
  const std::string good = test::kGoodKeys[5].pem;  // ec256_pkcs8
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(
      ReadPemPrivateKey("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + crlf, nullptr));
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  const std::size_t endAt = good.find("-----END");
  const Case cases[] = {
      {"empty", "", "no private key"},
      {"certificate only", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "no private key"},
      {"no END line", good.substr(0, endAt), "no END line"},
      {"END of another label", good.substr(0, endAt) + "-----END RSA PRIVATE KEY-----\n", "no END line"},
      {"bad base64", good.substr(0, 40) + "*" + good.substr(41), "base64"},
      {"unknown header", "-----BEGIN PRIVATE KEY-----\nComment: x\n" + good.substr(28), "base64"},
      {"wrong form for the label",
       "-----BEGIN RSA PRIVATE KEY-----" + good.substr(27, endAt - 27) + "-----END RSA PRIVATE KEY-----\n",
       "RSA private key"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadPemPrivateKey(c.text, &error).has_value()) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace qv
