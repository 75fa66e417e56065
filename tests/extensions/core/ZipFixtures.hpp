#pragma once

// Archives built byte by byte for the reader tests: every field where a test can reach it, so
// that damaged and hostile forms are one patch away from a sound archive.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void append16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void append64(Bytes& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void appendBytes(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline void put16(Bytes& out, std::size_t at, std::uint16_t value) {
    out.at(at) = static_cast<std::uint8_t>(value);
    out.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

inline void put32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void put64(Bytes& out, std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) out.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Raw DEFLATE (no zlib header), as ZIP stores it.
inline Bytes deflateRaw(std::span<const std::uint8_t> data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct ZipEntrySpec {
    std::string name;
    Bytes data;                // the content before compression
    std::uint16_t method = 0;  // 8 deflates the data; any other method stores it as it is
    bool encrypted = false;
    Bytes centralExtra;        // extra field of the central header only
    std::uint32_t unixMode = 0;  // file type and mode in the external attributes (made on Unix)
};

// A built archive and where its records lie.
struct ZipLayout {
    Bytes bytes;
    std::vector<std::size_t> localHeaders;
    std::vector<std::size_t> centralHeaders;
    std::size_t directoryStart = 0;
    std::size_t endRecord = 0;  // the classic end record (after the ZIP64 records, if any)
};

inline ZipLayout buildZip(const std::vector<ZipEntrySpec>& entries, std::string_view comment = {},
                          bool zip64EndRecord = false) {
    ZipLayout layout;
    Bytes& out = layout.bytes;
    std::vector<Bytes> stored;
    // From "version needed" to the name length, the local and central headers agree.
    auto appendSharedFields = [&out](const ZipEntrySpec& entry, const Bytes& data) {
        append16(out, 20);
        append16(out, entry.encrypted ? 1 : 0);
        append16(out, entry.method);
        append16(out, 0);
        append16(out, 0x21);
        append32(out, static_cast<std::uint32_t>(crc32(0, entry.data.data(), static_cast<uInt>(entry.data.size()))));
        append32(out, static_cast<std::uint32_t>(data.size()));
        append32(out, static_cast<std::uint32_t>(entry.data.size()));
        append16(out, static_cast<std::uint16_t>(entry.name.size()));
    };
    for (const auto& entry : entries) {
        Bytes data = entry.method == 8 ? deflateRaw(entry.data) : entry.data;
        layout.localHeaders.push_back(out.size());
        append32(out, 0x04034b50);
        appendSharedFields(entry, data);
        append16(out, 0);
        appendBytes(out, bytesOf(entry.name));
        appendBytes(out, data);
        stored.push_back(std::move(data));
    }
    layout.directoryStart = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        layout.centralHeaders.push_back(out.size());
        append32(out, 0x02014b50);
        append16(out, 0x031e);
        appendSharedFields(entry, stored[i]);
        append16(out, static_cast<std::uint16_t>(entry.centralExtra.size()));
        append16(out, 0);
        append16(out, 0);
        append16(out, 0);
        append32(out, entry.unixMode << 16);
        append32(out, static_cast<std::uint32_t>(layout.localHeaders[i]));
        appendBytes(out, bytesOf(entry.name));
        appendBytes(out, entry.centralExtra);
    }
    const std::size_t directorySize = out.size() - layout.directoryStart;
    if (zip64EndRecord) {
        const std::size_t recordPosition = out.size();
        append32(out, 0x06064b50);
        append64(out, 44);
        append16(out, 45);
        append16(out, 45);
        append32(out, 0);
        append32(out, 0);
        append64(out, entries.size());
        append64(out, entries.size());
        append64(out, directorySize);
        append64(out, layout.directoryStart);
        append32(out, 0x07064b50);
        append32(out, 0);
        append64(out, recordPosition);
        append32(out, 1);
    }
    layout.endRecord = out.size();
    append32(out, 0x06054b50);
    append16(out, 0);
    append16(out, 0);
    append16(out, zip64EndRecord ? 0xFFFF : static_cast<std::uint16_t>(entries.size()));
    append16(out, zip64EndRecord ? 0xFFFF : static_cast<std::uint16_t>(entries.size()));
    append32(out, zip64EndRecord ? 0xFFFFFFFF : static_cast<std::uint32_t>(directorySize));
    append32(out, zip64EndRecord ? 0xFFFFFFFF : static_cast<std::uint32_t>(layout.directoryStart));
    append16(out, static_cast<std::uint16_t>(comment.size()));
    appendBytes(out, bytesOf(comment));
    return layout;
}

// Field positions inside a central header and an end record.
inline constexpr std::size_t kCentralCompressedSize = 20;
inline constexpr std::size_t kCentralUncompressedSize = 24;
inline constexpr std::size_t kCentralLocalOffset = 42;
inline constexpr std::size_t kEndTotal = 10;
inline constexpr std::size_t kEndDirectorySize = 12;
inline constexpr std::size_t kEndDirectoryOffset = 16;

inline Bytes crx3(std::span<const std::uint8_t> header, std::span<const std::uint8_t> zip) {
    Bytes out = bytesOf("Cr24");
    append32(out, 3);
    append32(out, static_cast<std::uint32_t>(header.size()));
    appendBytes(out, header);
    appendBytes(out, zip);
    return out;
}

inline Bytes crx2(std::span<const std::uint8_t> key, std::span<const std::uint8_t> signature,
                  std::span<const std::uint8_t> zip) {
    Bytes out = bytesOf("Cr24");
    append32(out, 2);
    append32(out, static_cast<std::uint32_t>(key.size()));
    append32(out, static_cast<std::uint32_t>(signature.size()));
    appendBytes(out, key);
    appendBytes(out, signature);
    appendBytes(out, zip);
    return out;
}

inline std::filesystem::path writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qv::test
