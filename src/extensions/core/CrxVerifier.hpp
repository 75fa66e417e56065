#pragma once

// Checking the signatures of CRX packages before anything in them is unpacked or run.
//
// A CRX3 file carries a protobuf header with one or more proofs (RSA or ECDSA P-256 over
// SHA-256) and a signed block naming the extension's id; the id is the first 16 bytes of the
// SHA-256 of the developer's public key. Every proof must hold over the signed block and the
// ZIP archive behind the header, and one of the keys must hash to the signed id. A CRX2 file
// carries one public key and an RSA signature with SHA-1 over the archive, and its id comes
// from that key. Anything else is refused as a damaged package.

#include "extensions/core/ZipArchive.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qv::ExtensionPackage {

struct VerifiedCrx {
    int version = 3;          // 2 or 3
    std::string extensionId;  // 32 letters "a" to "p"
    Bytes archive;            // the ZIP archive behind the header
};

// The largest CRX3 header read; real headers are a few kilobytes.
inline constexpr std::uint32_t kMaxCrxHeaderSize = 1024 * 1024;

// Verifies a whole CRX file; invalidCRX for anything short of a fully checked package.
std::expected<VerifiedCrx, Failure> verifyCrx(std::span<const std::uint8_t> bytes);

// The extension id of a key: the first 16 bytes of its SHA-256, each half-byte written as a
// letter from "a" (0) to "p" (15).
std::string extensionIdFromKeyHash(std::span<const std::uint8_t> first16Bytes);
std::string extensionIdForPublicKey(std::span<const std::uint8_t> subjectPublicKeyInfo);

}  // namespace qv::ExtensionPackage
