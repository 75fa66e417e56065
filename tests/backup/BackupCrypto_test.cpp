/*
 * Exercises strict Base64, password key derivation and the encrypted envelope end to end, from raw
 * bytes up to the localized failure texts. Tests follow two paths: text is sealed by encrypt and
 * opened again by decrypt, or a stored envelope is read from disk, changed in one key or byte and
 * handed to decrypt. Helpers turn the stored envelope into JSON and back into text, and reduce a
 * result to an optional failure that compares directly with the expected one. The tests share no
 * mutable state, so they can run in any order.
 */
#include "backup/BackupCrypto.hpp"

#include "backup/Base64.hpp"
#include "model/CodingTestSupport.hpp"
#include "model/JsonCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::BackupCrypto {
namespace {

using test::LanguageScope;

// Made once with Python's hashlib and the "cryptography" package, not with this code: a
// second implementation of the layout (salt, nonce ‖ ciphertext ‖ tag, NFC, escaped "/").
// Its password is stored there decomposed; 100,000 rounds keep the tests quick.
constexpr const char* kFixturePassword = "Pa\xCC\x88sswo\xCC\x88rd";
// Compared byte for byte with the opened fixture, so the two-space indentation and the missing
// final line feed are part of the expected value.
constexpr const char* kFixturePlaintext = "{\n  \"note\": \"made outside Quorvel to check the envelope layout\"\n}";

// Binary mode keeps the bytes as stored. A missing file records a test failure and then yields an
// empty string.
std::string fixtureEnvelope() {
    auto path = std::filesystem::path(QV_SOURCE_DIR) / "tests" / "backup" / "fixtures" / "independent-envelope.json";
    std::ifstream in(path, std::ios::binary);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
    // so need a void function.
    EXPECT_TRUE(in) << "missing fixture " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parsing throws on malformed text, so a missing fixture ends the calling test here instead of
// letting its cases run on an empty object.
nlohmann::json fixtureJson() { return nlohmann::json::parse(fixtureEnvelope()); }

// Dumps without indentation. Altered envelopes therefore reach decrypt in compact form, which also
// shows that it does not depend on the pretty-printed layout.
std::string textOf(const nlohmann::json& json) { return json.dump(); }

// The envelope text with one key set to `value`.
std::string withValue(nlohmann::json json, const char* key, nlohmann::json value) {
    // The object was taken by value, so the caller's copy keeps its old content. operator[] adds a
    // key that is absent, which the cases with unknown keys rely on.
    json[key] = std::move(value);
    return textOf(json);
}

// Gives nullopt for a success. An empty optional never equals a Failure, so an unexpected success
// fails the comparison without calling error() on a result that holds a value.
template <class T>
std::optional<Failure> failureOf(const std::expected<T, Failure>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// --- strict Base64 ---------------------------------------------------------------------------

TEST(Base64, EncodesAndDecodesStrictly) {
    // The lengths walk through the padding: one byte over a group of three gives "==", two give
    // "=", none gives no padding. The last row reaches the end of the alphabet: ff fe fd splits
    // into the six-bit values 63, 63, 59, 61, hence "//79".
    const std::pair<std::string, std::string> pairs[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, text] : pairs) {
        std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64::encode(bytes), text);
        EXPECT_EQ(base64::decode(text), bytes) << text;
    }
    // Covers missing or short padding, white space in front, inside and behind, data after
    // padding, surplus or misplaced "=", and the "-" and "_" of the URL-safe alphabet.
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm9\nv", " Zm9v", "Zg==Zm9v", "Z===", "====", "Zm-v", "Zm_v",
                            "Zm9v=", "Z=g="})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

// --- key derivation --------------------------------------------------------------------------

TEST(KeyDerivation, IsPbkdf2Sha256OverTheComposedPassword) {
    // Published PBKDF2-HMAC-SHA256 vector: "password", "salt", one round.
    const std::string salt = "salt";
    // A view into `salt`, not a copy, so the string has to outlive each derivation below.
    std::span<const std::uint8_t> saltBytes(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size());
    auto key = deriveKey("password", saltBytes, 1);
    ASSERT_TRUE(key);
    EXPECT_EQ(base64::encode(key->bytes()), base64::encode(std::vector<std::uint8_t>{
                                                0x12, 0x0f, 0xb6, 0xcf, 0xfc, 0xf8, 0xb3, 0x2c, 0x43, 0xe7, 0x22,
                                                0x52, 0x56, 0xc4, 0xf8, 0x37, 0xa8, 0x65, 0x48, 0xc9, 0x2c, 0xcc,
                                                0x35, 0x48, 0x08, 0x05, 0x98, 0x7c, 0xb7, 0x0b, 0xe1, 0x7b}));

    // C3 A9 is "é" as one code point, 65 CC 81 is "e" plus a combining accent. Composing turns
    // both into the same bytes and so the same key. Plain "cafe" must differ, which rules out that
    // accents are simply dropped. The tiny round counts work because the lower bound on iterations
    // belongs to the envelope check, not to deriveKey.
    auto composed = deriveKey("caf\xC3\xA9", saltBytes, 2);
    auto decomposed = deriveKey("cafe\xCC\x81", saltBytes, 2);
    auto other = deriveKey("cafe", saltBytes, 2);
    ASSERT_TRUE(composed && decomposed && other);
    EXPECT_EQ(composed->bytes(), decomposed->bytes());
    EXPECT_NE(composed->bytes(), other->bytes());
    // An empty password is accepted at this level and yields a key.
    EXPECT_TRUE(deriveKey("", saltBytes, 2));

    // C3 starts a two-byte sequence and "(" is no continuation byte, so there is no valid text to
    // compose.
    EXPECT_EQ(failureOf(deriveKey("\xC3(", saltBytes, 2)), Failure::corrupted) << "not UTF-8";
    EXPECT_EQ(failureOf(deriveKey("password", saltBytes, 0)), Failure::corrupted);
}

// --- encryption and decryption ---------------------------------------------------------------

TEST(BackupEncryption, RoundTripWritesTheExactEnvelope) {
    const std::string plaintext = R"({"version": 2, "note": "caf\u00e9 / \u4f60\u597d"})";
    auto first = encrypt(plaintext, "correct horse");
    auto second = encrypt(plaintext, "correct horse");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second) << "salt and nonce are fresh each time";

    auto decrypted = decrypt(*first, "correct horse");
    ASSERT_TRUE(decrypted);
    EXPECT_EQ(*decrypted, plaintext);
    // Authentication fails in the same way for a wrong key and for altered data, which is why one
    // failure value covers both.
    EXPECT_EQ(failureOf(decrypt(*second, "correct horsf")), Failure::wrongPasswordOrDamaged);

    // Pretty-printed with two spaces, keys sorted, nothing else in the object.
    const std::string& text = *first;
    // Each needle holds the line break and two spaces before the key, so it matches only a key at
    // the top level of pretty-printed text.
    std::vector<std::size_t> positions;
    for (const char* key : {"cipher", "format", "iterations", "kdf", "payload", "salt", "version"})
        positions.push_back(text.find(std::string("\n  \"") + key + "\": "));
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Checked before the order, since npos is the largest size_t and a missing key would
        // otherwise pass as coming later.
        ASSERT_NE(positions[i], std::string::npos) << i;
        if (i > 0) {
            EXPECT_LT(positions[i - 1], positions[i]);
        }
    }
    auto json = nlohmann::json::parse(text);
    // The searches prove that the seven keys are there; the size proves that there is no eighth.
    EXPECT_EQ(json.size(), 7u);
    EXPECT_EQ(json["cipher"], "AES-256-GCM");
    EXPECT_EQ(json["format"], "quorvel-encrypted-backup");
    EXPECT_EQ(json["iterations"], 600000);
    EXPECT_EQ(json["kdf"], "PBKDF2-SHA256");
    EXPECT_EQ(json["version"], 1);
    auto salt = base64::decode(json["salt"].get<std::string>());
    auto payload = base64::decode(json["payload"].get<std::string>());
    ASSERT_TRUE(salt && payload);
    EXPECT_EQ(salt->size(), 16u);
    // The 12-byte nonce comes first and the 16-byte tag last. GCM adds no padding, so the 50 bytes
    // of plaintext make 12 + 50 + 16 = 78.
    EXPECT_EQ(payload->size(), 12 + plaintext.size() + 16);
    EXPECT_TRUE(isEncrypted(text));
}

TEST(BackupEncryption, ComposedAndDecomposedPasswordsOpenEachOther) {
    const std::string composed = "m\xC3\xBCsli caf\xC3\xA9";      // "müsli café" precomposed
    const std::string decomposed = "mu\xCC\x88sli cafe\xCC\x81";  // the same with combining marks
    // Both directions are needed: if only encrypt composed the password, sealing with the composed
    // form and opening with the decomposed one would fail while the reverse still worked.
    for (const auto& [sealWith, openWith] : {std::pair(composed, decomposed), std::pair(decomposed, composed)}) {
        auto envelope = encrypt("backup text", sealWith);
        ASSERT_TRUE(envelope);
        auto opened = decrypt(*envelope, openWith);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, "backup text");
    }
}

TEST(BackupEncryption, OpensAnEnvelopeMadeElsewhere) {
    const std::string envelope = fixtureEnvelope();
    EXPECT_TRUE(isEncrypted(envelope));
    // The fixture uses fewer rounds than encrypt writes, so this opens only if decrypt takes the
    // count from the envelope.
    auto opened = decrypt(envelope, kFixturePassword);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, kFixturePlaintext);
    // The composed form of the same password opens it too.
    auto composed = decrypt(envelope, "P\xC3\xA4ssw\xC3\xB6rd");
    ASSERT_TRUE(composed);
    EXPECT_EQ(*composed, kFixturePlaintext);
}

TEST(BackupEncryption, AnyAlteredPayloadByteFailsAsWrongPassword) {
    const auto json = fixtureJson();
    const auto payload = base64::decode(json["payload"].get<std::string>());
    ASSERT_TRUE(payload);
    // The tag fills the last 16 bytes, so the byte before it is at size - 17. In a payload of 100
    // bytes the nonce is 0 to 11, the ciphertext 12 to 83 and the tag 84 to 99.
    const std::size_t lastCiphertextByte = payload->size() - 17;
    for (std::size_t index : {std::size_t{0}, std::size_t{12}, lastCiphertextByte, payload->size() - 1}) {
        auto altered = json;
        auto bytes = *payload;
        // Flipping one bit changes the byte whatever its value was.
        bytes[index] ^= 0x01;
        altered["payload"] = base64::encode(bytes);
        EXPECT_EQ(failureOf(decrypt(textOf(altered), kFixturePassword)), Failure::wrongPasswordOrDamaged)
            << "byte " << index;
    }

    auto shortPayload = json;
    // 27 bytes are one fewer than nonce and tag need together, so not even an empty ciphertext
    // fits.
    shortPayload["payload"] = base64::encode(std::vector<std::uint8_t>(27, 1));
    EXPECT_EQ(failureOf(decrypt(textOf(shortPayload), kFixturePassword)), Failure::wrongPasswordOrDamaged);
}

TEST(BackupEncryption, ChecksTheEnvelopeInOrder) {
    const auto json = fixtureJson();
    auto with = [&](const char* key, nlohmann::json value) { return withValue(json, key, std::move(value)); };
    auto without = [&](const char* key) {
        auto changed = json;
        changed.erase(key);
        return textOf(changed);
    };
    const std::string envelope = fixtureEnvelope();
    // Wrong in two ways at once, with different failures for each. Getting `corrupted` shows that
    // the format is judged before the version.
    auto wrongFormatNewVersion = json;
    wrongFormatNewVersion["format"] = "other-backup";
    wrongFormatNewVersion["version"] = 2;

    struct Case {
        const char* what;
        std::string data;
        Failure failure;
    };
    const Case cases[] = {
        {"not JSON", "not json", Failure::corrupted},
        {"a truncated envelope", envelope.substr(0, envelope.size() / 2), Failure::corrupted},
        {"a JSON list", "[1, 2]", Failure::corrupted},
        {"no salt", without("salt"), Failure::corrupted},
        {"no version", without("version"), Failure::corrupted},
        {"iterations as text", with("iterations", "100000"), Failure::corrupted},
        {"a null payload", with("payload", nullptr), Failure::corrupted},
        {"another format", with("format", "quorvel-backup"), Failure::corrupted},
        {"another format, even with a newer version", textOf(wrongFormatNewVersion), Failure::corrupted},
        {"version 2", with("version", 2), Failure::unsupported},
        {"version 0", with("version", 0), Failure::unsupported},
        {"another key derivation", with("kdf", "scrypt"), Failure::unsupported},
        {"the key derivation in other letter case", with("kdf", "pbkdf2-sha256"), Failure::unsupported},
        {"another cipher", with("cipher", "AES-256-CBC"), Failure::unsupported},
        {"99,999 iterations", with("iterations", 99999), Failure::corrupted},
        {"10,000,001 iterations", with("iterations", 10000001), Failure::corrupted},
        {"negative iterations", with("iterations", -600000), Failure::corrupted},
        {"a salt of 15 bytes", with("salt", base64::encode(std::vector<std::uint8_t>(15, 7))), Failure::corrupted},
        {"a salt of 17 bytes", with("salt", base64::encode(std::vector<std::uint8_t>(17, 7))), Failure::corrupted},
        {"a salt with a line break", with("salt", "1WnqNhutuDFk\n7CB+rkdHag=="), Failure::corrupted},
        {"a payload that is no Base64", with("payload", "not base64!"), Failure::corrupted},
        {"a payload with a line break",
         with("payload", json["payload"].get<std::string>().insert(20, "\n")), Failure::corrupted},
    };
    // The password is the right one throughout, so each failure comes from the envelope itself.
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(decrypt(c.data, kFixturePassword)), c.failure) << c.what;
    }

    // Unknown keys are ignored.
    auto extra = decrypt(with("comment", "from a newer writer"), kFixturePassword);
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, kFixturePlaintext);
}

TEST(BackupEncryption, RecognisesEnvelopesByShapeAndFormatOnly) {
    const auto json = fixtureJson();
    auto with = [&](const char* key, nlohmann::json value) { return withValue(json, key, std::move(value)); };
    // Drops a key that must be present, whereas the changed version and round count below keep the
    // shape intact.
    auto without = json;
    without.erase("cipher");
    EXPECT_TRUE(isEncrypted(fixtureEnvelope()));
    EXPECT_TRUE(isEncrypted(with("version", 9))) << "decrypt judges the version";
    EXPECT_TRUE(isEncrypted(with("iterations", 1)));
    EXPECT_TRUE(isEncrypted(with("extra", true)));
    EXPECT_FALSE(isEncrypted(with("format", "quorvel-encrypted-backup2")));
    // The key is there but holds text, and the type counts as part of the shape.
    EXPECT_FALSE(isEncrypted(with("iterations", "600000")));
    EXPECT_FALSE(isEncrypted(textOf(without)));
    EXPECT_FALSE(isEncrypted(R"({"version": 2, "exportedAt": "2024-05-01T12:34:56Z", "state": {}})"));
    EXPECT_FALSE(isEncrypted(""));
}

TEST(BackupEncryption, FailureTextsAreLocalized) {
    {
        // The block ends the English scope before the Chinese one starts, so the two do not
        // overlap.
        LanguageScope english(InterfaceLanguage::en);
        EXPECT_EQ(errorDescription(Failure::wrongPasswordOrDamaged), "Incorrect password, or the backup file is damaged.");
        EXPECT_EQ(errorDescription(Failure::unsupported),
                  "This backup was made by a newer version of Quorvel. Please update Quorvel first.");
        EXPECT_EQ(errorDescription(Failure::corrupted), "The backup file is damaged.");
    }
    LanguageScope chinese(InterfaceLanguage::zhHans);
    for (auto failure : {Failure::wrongPasswordOrDamaged, Failure::unsupported, Failure::corrupted}) {
        const std::string text = errorDescription(failure);
        EXPECT_FALSE(text.empty());
        // All three English texts contain this word, so finding it would mean that a translation
        // fell back to English.
        EXPECT_EQ(text.find("backup"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace qv::BackupCrypto
