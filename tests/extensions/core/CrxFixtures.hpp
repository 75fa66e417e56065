#pragma once

// CRX packages signed in the test with keys made in the test, so that no private key is kept
// and every part of a package (proofs, signed id, archive) can be changed on purpose.

#include "extensions/core/ZipFixtures.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

inline Key makeRsaKey(unsigned bits = 2048) { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{bits})); }
inline Key makeEcKey(const char* curve = "P-256") { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }

// The key's SubjectPublicKeyInfo in DER, as CRX files carry it.
inline Bytes publicKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    EXPECT_GT(length, 0);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

inline Bytes sign(EVP_PKEY* key, const EVP_MD* digest, std::span<const std::uint8_t> message) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestSignInit(context, nullptr, digest, nullptr, key), 1);
    size_t length = 0;
    EXPECT_EQ(EVP_DigestSign(context, nullptr, &length, message.data(), message.size()), 1);
    Bytes signature(length);
    EXPECT_EQ(EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()), 1);
    signature.resize(length);
    EVP_MD_CTX_free(context);
    return signature;
}

inline Bytes keyHash16(std::span<const std::uint8_t> der) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    return Bytes(digest, digest + 16);
}

inline void appendVarint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void appendField(Bytes& out, std::uint64_t field, std::span<const std::uint8_t> value) {
    appendVarint(out, (field << 3) | 2);
    appendVarint(out, value.size());
    appendBytes(out, value);
}

enum class ProofType { rsa, ecdsa };

struct CrxProofSpec {
    ProofType type = ProofType::rsa;
    EVP_PKEY* signer = nullptr;    // signs
    EVP_PKEY* declared = nullptr;  // the key written into the proof; the signer when null
};

// A CRX3 file over `zip` whose signed id is `crxId` (the first proof's key hash when empty).
inline Bytes signedCrx3(std::span<const std::uint8_t> zip, const std::vector<CrxProofSpec>& proofs, Bytes crxId = {}) {
    if (crxId.empty()) {
        EVP_PKEY* first = proofs.at(0).declared ? proofs.at(0).declared : proofs.at(0).signer;
        crxId = keyHash16(publicKeyDer(first));
    }
    Bytes signedData;
    appendField(signedData, 1, crxId);
    Bytes message = bytesOf(std::string_view("CRX3 SignedData\0", 16));
    append32(message, static_cast<std::uint32_t>(signedData.size()));
    appendBytes(message, signedData);
    appendBytes(message, zip);

    Bytes header;
    for (const auto& proof : proofs) {
        Bytes entry;
        appendField(entry, 1, publicKeyDer(proof.declared ? proof.declared : proof.signer));
        appendField(entry, 2, sign(proof.signer, EVP_sha256(), message));
        appendField(header, proof.type == ProofType::rsa ? 2 : 3, entry);
    }
    appendField(header, 10000, signedData);
    return crx3(header, zip);
}

inline Bytes signedCrx2(std::span<const std::uint8_t> zip, EVP_PKEY* key) {
    return crx2(publicKeyDer(key), sign(key, EVP_sha1(), zip), zip);
}

}  // namespace qv::test
