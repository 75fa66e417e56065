/*
 * Checks verifyCrx from both sides: packages that must be accepted, with the version, extension id
 * and archive they yield, and packages that must be refused. One fixture file stands for real
 * Chromium output; the other packages are built in memory from keys generated for the run. The
 * refused ones are mostly made by taking a good package and changing one thing, by signing with a
 * key other than the declared one, or by writing header bytes by hand. Refusals in the two damage
 * tests are compared with the same invalidCRX failure, so the caller cannot tell from it which
 * check failed.
 */
#include "extensions/core/CrxVerifier.hpp"

#include "extensions/core/CrxFixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv::ExtensionPackage {
namespace {

namespace fs = std::filesystem;
using test::bytesOf;
using test::CrxProofSpec;
using test::ProofType;

const fs::path kFixtures = fs::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "extensions";

// Generating RSA keys is slow, so the four keys are made once for the suite and shared by its
// tests. Tests borrow the raw pointers and must not free or alter them.
class CrxKeys : public ::testing::Test {
protected:
    // release() takes each key out of its unique_ptr, which leaves TearDownTestSuite responsible
    // for freeing it.
    static void SetUpTestSuite() {
        rsa_ = test::makeRsaKey().release();
        otherRsa_ = test::makeRsaKey().release();
        ec_ = test::makeEcKey().release();
        ecP384_ = test::makeEcKey("P-384").release();
    }
    static void TearDownTestSuite() {
        // EVP_PKEY_free ignores null, so this also holds when a key could not be generated.
        for (EVP_PKEY* key : {rsa_, otherRsa_, ec_, ecP384_}) EVP_PKEY_free(key);
    }

    static Bytes zip() {
        return test::buildZip({{"manifest.json", bytesOf(R"({"manifest_version": 3, "name": "X", "version": "1"})")}})
            .bytes;
    }

    static inline EVP_PKEY* rsa_ = nullptr;
    static inline EVP_PKEY* otherRsa_ = nullptr;
    static inline EVP_PKEY* ec_ = nullptr;
    static inline EVP_PKEY* ecP384_ = nullptr;
};

TEST(CrxVerifier, ChromiumPackageVerifiesWithTheIdChromiumGaveIt) {
    const Bytes crx = test::readFile(kFixtures / "word-counter.crx");
    auto verified = verifyCrx(crx);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->version, 3);
    EXPECT_EQ(verified->extensionId, "incghicgifpojbojgnfcnpacblncjkek");
    // Two routes to the archive have to agree: the verifier's result and the plain payload split.
    EXPECT_EQ(verified->archive, crxPayload(crx).value());
    auto entries = readZipEntries(verified->archive);
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [](const ZipEntry& e) { return e.name == "manifest.json"; }));
}

TEST(CrxVerifier, ChromiumPackageWithAnyByteChangedIsDamaged) {
    const Bytes crx = test::readFile(kFixtures / "word-counter.crx");
    // A byte in the header's key, in a signature, in the signed id, and in the archive.
    const std::uint32_t headerSize = crx[8] | (crx[9] << 8) | (crx[10] << 16) | (crx[11] << 24);
    // The fixed part before the header is 12 bytes: magic, version and header length, 4 each.
    // Offset 40 is thus 28 bytes into the header, and 12 + headerSize is the first archive byte.
    for (std::size_t at : {std::size_t{40}, std::size_t{12 + headerSize / 2}, std::size_t{12 + headerSize - 3},
                           std::size_t{12 + headerSize + 40}, crx.size() - 10}) {
        Bytes changed = crx;
        // Flipping one bit guarantees a different byte whatever was there, which writing a
        // constant would not.
        changed.at(at) ^= 0x01;
        EXPECT_EQ(verifyCrx(changed), std::unexpected(Failure::invalidCRX())) << "byte " << at;
    }
}

TEST_F(CrxKeys, PackagesSignedHereVerify) {
    struct Case {
        const char* what;
        std::vector<CrxProofSpec> proofs;
    };
    // No signed id is passed, so signedCrx3 uses the hash of the first proof's key. Order
    // therefore matters: in the last case the id must come from the EC key although an RSA proof
    // follows.
    const Case cases[] = {
        {"one RSA proof", {{ProofType::rsa, rsa_}}},
        {"one ECDSA P-256 proof", {{ProofType::ecdsa, ec_}}},
        {"a developer proof and a second RSA proof", {{ProofType::rsa, rsa_}, {ProofType::rsa, otherRsa_}}},
        {"RSA and ECDSA proofs", {{ProofType::ecdsa, ec_}, {ProofType::rsa, rsa_}}},
    };
    const Bytes archive = zip();
    for (const auto& c : cases) {
        auto verified = verifyCrx(test::signedCrx3(archive, c.proofs));
        ASSERT_TRUE(verified.has_value()) << c.what;
        EVP_PKEY* developer = c.proofs.front().signer;
        EXPECT_EQ(verified->extensionId, extensionIdForPublicKey(test::publicKeyDer(developer))) << c.what;
        EXPECT_EQ(verified->archive, archive) << c.what;
    }
}

TEST_F(CrxKeys, PackagesThatFailAnyCheckAreDamaged) {
    const Bytes archive = zip();
    const Bytes otherId = test::keyHash16(test::publicKeyDer(otherRsa_));
    struct Case {
        const char* what;
        Bytes crx;
    };
    Bytes tamperedPayload = test::signedCrx3(archive, {{ProofType::rsa, rsa_}});
    tamperedPayload[tamperedPayload.size() - 30] ^= 0x20;
    Bytes tamperedHeader = test::signedCrx3(archive, {{ProofType::rsa, rsa_}});
    // The header ends with the signed data, whose last 16 bytes are the id, so 5 back from the
    // archive is byte 11 of the id.
    tamperedHeader[tamperedHeader.size() - archive.size() - 5] ^= 0x01;  // inside the signed id
    Bytes ecdsaAsRsa = test::signedCrx3(archive, {{ProofType::ecdsa, ec_}});
    // Offset 12 is the first proof's tag. It goes from (3 << 3) | 2 = 26 to 18, still one byte, so
    // the lengths stay right. Signatures do not cover the proofs, which leaves the key kind as the
    // only thing wrong.
    ecdsaAsRsa[12 + 0] = (2 << 3) | 2;  // the ECDSA proof declared as an RSA one
    // In a proof with three values the second key signs and the third is the one declared. In the
    // handwritten headers, 82 f1 04 is the varint 80002, the tag of field 10000; 82 f1 alone ends
    // while its top bit still promises another byte; and 12 7f announces 127 bytes where one is
    // left.
    const Case cases[] = {
        {"a wrong key: the signature is not the declared key's",
         test::signedCrx3(archive, {{ProofType::rsa, otherRsa_, rsa_}})},
        {"the signed id is not any key's", test::signedCrx3(archive, {{ProofType::rsa, rsa_}}, otherId)},
        {"a second proof that does not hold",
         test::signedCrx3(archive, {{ProofType::rsa, rsa_}, {ProofType::rsa, otherRsa_, ec_}})},
        {"a tampered payload", tamperedPayload},
        {"a tampered header", tamperedHeader},
        {"a key of the wrong kind for its proof", ecdsaAsRsa},
        {"ECDSA on a curve other than P-256", test::signedCrx3(archive, {{ProofType::ecdsa, ecP384_}})},
        {"no proofs at all", test::crx3(bytesOf("\x82\xf1\x04\x12\x0a\x10" "0123456789abcdef"), archive)},
        {"a signed id of 15 bytes",
         test::signedCrx3(archive, {{ProofType::rsa, rsa_}}, bytesOf("0123456789abcde"))},
        {"an empty header", test::crx3({}, archive)},
        {"a truncated varint", test::crx3(bytesOf("\x82\xf1"), archive)},
        {"a length past the header", test::crx3(bytesOf("\x12\x7f\x0a"), archive)},
        {"version 4", [&] {
             Bytes crx = test::signedCrx3(archive, {{ProofType::rsa, rsa_}});
             crx[4] = 4;
             return crx;
         }()},
        {"header length past the end", [&] {
             Bytes crx = test::signedCrx3(archive, {{ProofType::rsa, rsa_}});
             // In 32-bit arithmetic 12 + 0xFFFFFFFF wraps to 11, which would look like an offset
             // inside the file.
             test::put32(crx, 8, 0xFFFFFFFF);
             return crx;
         }()},
        {"11 bytes", bytesOf("Cr24\3\0\0\0\0\0\0")},
        {"no ZIP behind the header", test::signedCrx3(bytesOf("PK\5\6 not a local header"), {{ProofType::rsa, rsa_}})},
        {"CRX2 signed by another key", test::crx2(test::publicKeyDer(rsa_),
                                                  test::sign(otherRsa_, EVP_sha1(), archive), archive)},
        {"CRX2 with lengths past the end", [&] {
             Bytes crx = test::signedCrx2(archive, rsa_);
             // Key length and signature length follow each other here. Added to the 16 bytes
             // before the key in 32 bits, the two would wrap to 14, so a check of the sum alone
             // could pass.
             test::put32(crx, 8, 0xFFFFFFFF);
             test::put32(crx, 12, 0xFFFFFFFF);
             return crx;
         }()},
        {"CRX2 with an ECDSA key", test::crx2(test::publicKeyDer(ec_), test::sign(ec_, EVP_sha1(), archive), archive)},
    };
    for (const auto& c : cases) EXPECT_EQ(verifyCrx(c.crx), std::unexpected(Failure::invalidCRX())) << c.what;
}

TEST_F(CrxKeys, Crx2ChecksItsSha1SignatureAndTakesItsIdFromTheKey) {
    const Bytes archive = zip();
    Bytes crx = test::signedCrx2(archive, rsa_);
    auto verified = verifyCrx(crx);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->version, 2);
    EXPECT_EQ(verified->extensionId, extensionIdForPublicKey(test::publicKeyDer(rsa_)));
    EXPECT_EQ(verified->archive, archive);

    // The CRX2 signature covers the archive, which comes last, so the final byte is enough to
    // break it.
    crx.back() ^= 0x01;
    EXPECT_FALSE(verifyCrx(crx).has_value());
}

TEST(CrxVerifier, IdLettersRunFromAToP) {
    const Bytes hash = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    // Each half byte becomes one letter, high half first: 0x01 gives "ab" and 0xfe gives "po", so
    // 16 bytes make 32 letters.
    EXPECT_EQ(extensionIdFromKeyHash(hash), "abcdefghijklmnopponmlkjihgfedcba");
}

}  // namespace
}  // namespace qv::ExtensionPackage
