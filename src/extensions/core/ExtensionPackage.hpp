#pragma once

// Package tests that need no extraction: raw DEFLATE decoding of one entry, and the check run on
// finished downloads whether a ".zip" or ".crx" file holds a browser extension. Both only read,
// keep no state and may run on any thread.

#include "extensions/core/ZipArchive.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qv::ExtensionPackage {

// The largest output inflate() allocates. Callers cap their own sizes lower (the manifest check
// at 1 MiB); this bound keeps a declared size from outside from asking for unbounded memory.
inline constexpr std::int64_t kMaxInflatedSize = std::int64_t{1} << 30;

// The largest manifest the download check reads (1 MiB; exactly this is allowed).
inline constexpr std::int64_t kMaxManifestSize = 1024 * 1024;

// Decodes a raw DEFLATE stream (no zlib header) into exactly `expectedSize` bytes. Size 0 gives
// empty bytes whatever the input. Nothing for a negative size or one above kMaxInflatedSize,
// for empty input with a positive size, and for a stream that is damaged or ends short. A stream
// that would decode to more fills the buffer and counts as decoded.
std::optional<Bytes> inflate(std::span<const std::uint8_t> compressed, std::int64_t expectedSize);

// Whether the file at `path`, named *.zip or *.crx (any letter case), holds a browser extension:
// a "manifest.json" with the "manifest_version" key at the top or up to three single folders
// down, or a lone nested .crx. Hidden entries and "__MACOSX" are ignored. An archive whose
// entries point outside it or share data is no extension. Reads the file in place; never
// extracts.
bool isExtensionArchive(const std::filesystem::path& path, const Inflater& inflater);

// The search of isExtensionArchive over a listing and the source it came from.
bool findManifestEntry(const std::vector<ZipEntry>& entries, const ByteSource& source, const Inflater& inflater);

}  // namespace qv::ExtensionPackage
