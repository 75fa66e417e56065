/*
 * Gives JSON values a canonical text, an equality with a matching hash, and conversion to and from
 * nlohmann's json. Equality, hashing and key order all go through composedText, so strings that
 * differ only in Unicode composition count as the same. operator== and std::hash must therefore
 * change together. canonicalText recurses through arrays and objects and orders keys by their
 * composed form, but writes strings as they are stored. Numbers are held as doubles, and intValue
 * decides for both the text and the JSON output which are written as integers.
 */
#include "sync/JSONValue.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace qv {

namespace {

// Magnitude from which numbers are no longer written as integer digits.
constexpr double kIntegerLimit = 1e15;

// ASCII is already in composed form, which lets the callers skip GLib. The cast matters where char
// is signed, as bytes from 0x80 up would be negative and pass the test.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// GLib's validation refuses NUL, which is a character like any other here.
bool isUtf8(std::string_view text) {
    // Each stretch between NULs is validated by itself. After the last one pos is one past the
    // size, which ends the loop.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nul = text.find('\0', pos);
        const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
        if (!g_utf8_validate_len(text.data() + pos, static_cast<gsize>(end - pos), nullptr)) return false;
        pos = end + 1;
    }
    return true;
}

// The length is passed because a piece need not end in NUL. GLib returns null for text it cannot
// normalise, and the piece is then kept unchanged.
std::string composedPiece(std::string_view piece) {
    g_autofree char* composed = g_utf8_normalize(piece.data(), static_cast<gssize>(piece.size()), G_NORMALIZE_NFC);
    return composed ? std::string(composed) : std::string(piece);
}

// 3.0 gives "3", 0.5 gives "0.5" and 1e15 gives "1e+15". Negative zero passes intValue and gives
// "0", in line with its being equal to zero.
std::string numberText(double x) {
    if (const auto integer = JSONValue(x).intValue()) return std::to_string(*integer);
    char buffer[64];
    // Large integral values are written with an exponent so that they never read as the
    // integers written above.
    const auto format = std::isfinite(x) && std::fabs(x) >= kIntegerLimit ? std::chars_format::scientific
                                                                         : std::chars_format{};
    // An empty format means none was chosen. to_chars then writes the shortest text that reads
    // back as the same double, whatever the locale.
    const auto result = format == std::chars_format{} ? std::to_chars(buffer, buffer + sizeof buffer, x)
                                                      : std::to_chars(buffer, buffer + sizeof buffer, x, format);
    return std::string(buffer, result.ptr);
}

using KeyedEntries = std::vector<std::pair<std::string, const JSONValue*>>;

// The entries of an object under their composed keys, in ascending key order.
KeyedEntries composedEntries(const JSONValue::Object& object) {
    // The entries point into `object`, which must outlive them.
    KeyedEntries entries;
    entries.reserve(object.size());
    for (const auto& [key, value] : object) entries.emplace_back(composedText(key), &value);
    // Composing can change the order, so the map's own order will not do: "e" with a combining
    // accent sorts before "f", but its composed letter sorts after "z".
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// Text that is not UTF-8 comes back unchanged, so it is compared by its raw bytes.
std::string composedText(std::string_view text) {
    if (isAscii(text) || !isUtf8(text)) return std::string(text);
    // NUL ends a text for GLib: compose the pieces between NULs one by one.
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', pos);
        out += composedPiece(text.substr(pos, nul == std::string_view::npos ? std::string_view::npos : nul - pos));
        // The last piece may be empty, so a NUL at the very end is kept.
        if (nul == std::string_view::npos) return out;
        out.push_back('\0');
        pos = nul + 1;
    }
}

bool canonicalTextLess(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) return a < b;
    // Byte order of UTF-8 is the order of its scalar values.
    return composedText(a) < composedText(b);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Both sides must be ASCII for this shortcut. One is not enough, as the Kelvin sign U+212A
    // composes to the plain letter K.
    if (isAscii(a) && isAscii(b)) return false;
    return composedText(a) == composedText(b);
}

std::string canonicalStringText(std::string_view text) {
    if (!isUtf8(text)) return "\"\"";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        // JSON does not require the slash to be escaped, but this text feeds the record
        // fingerprint, so writing it differently would change the hashes.
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(kHex[(c >> 4) & 0xf]);
                out.push_back(kHex[c & 0xf]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::optional<std::int64_t> JSONValue::intValue() const {
    const double* x = number();
    // NaN and the infinities have no integer value, and casting them would be undefined.
    if (!x || !std::isfinite(*x)) return std::nullopt;
    const double rounded = std::round(*x);  // halves away from zero
    // Below the limit a double holds each integer exactly and the cast fits in 64 bits. 2.0 gives
    // 2, while 2.5 and 1e15 give nothing.
    if (rounded != *x || std::fabs(*x) >= kIntegerLimit) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::string JSONValue::canonicalText() const {
    switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return *boolean() ? "true" : "false";
    case Kind::number: return numberText(*number());
    case Kind::string: return canonicalStringText(*string());
    case Kind::array: {
        std::string out = "[";
        bool first = true;
        for (const auto& element : *array()) {
            if (!first) out.push_back(',');
            first = false;
            out += element.canonicalText();
        }
        return out + "]";
    }
    case Kind::object: {
        std::vector<std::pair<std::string, const JSONValue*>> entries;  // original key, value
        for (const auto& [key, value] : *object()) entries.emplace_back(key, &value);
        // Only keys and pointers are sorted, so the values are not copied. The stable sort keeps
        // keys with the same composed form in the map's order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return canonicalTextLess(a.first, b.first); });
        std::string out = "{";
        bool first = true;
        for (const auto& [key, value] : entries) {
            if (!first) out.push_back(',');
            first = false;
            out += canonicalStringText(key);
            out.push_back(':');
            out += value->canonicalText();
        }
        return out + "}";
    }
    }
    return "null";
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JSONValue::Kind::null: return true;
    case JSONValue::Kind::boolean: return *a.boolean() == *b.boolean();
    case JSONValue::Kind::number: return *a.number() == *b.number();
    case JSONValue::Kind::string: return canonicallyEqual(*a.string(), *b.string());
    case JSONValue::Kind::array: return *a.array() == *b.array();
    case JSONValue::Kind::object: {
        // std::equal below takes no end for the right side, so the sizes must match before it
        // runs.
        if (a.object()->size() != b.object()->size()) return false;
        // Both sides are sorted by composed key, which lines up matching entries even when the two
        // maps store the keys in different orders.
        const auto left = composedEntries(*a.object());
        const auto right = composedEntries(*b.object());
        return std::equal(left.begin(), left.end(), right.begin(), [](const auto& x, const auto& y) {
            return x.first == y.first && *x.second == *y.second;
        });
    }
    }
    return false;
}

void to_json(nlohmann::json& j, const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::null: j = nullptr; break;
    case JSONValue::Kind::boolean: j = *value.boolean(); break;
    case JSONValue::Kind::number:
        // Integral values go out without a fraction, as the peers write them.
        if (const auto integer = value.intValue()) {
            j = *integer;
        } else {
            j = *value.number();
        }
        break;
    case JSONValue::Kind::string: j = *value.string(); break;
    case JSONValue::Kind::array: {
        // Set explicitly so that an array without elements comes out as [] and not as null; the
        // object case does the same.
        j = nlohmann::json::array();
        for (const auto& element : *value.array()) j.push_back(nlohmann::json(element));
        break;
    }
    case JSONValue::Kind::object: {
        j = nlohmann::json::object();
        for (const auto& [key, element] : *value.object()) j[key] = nlohmann::json(element);
        break;
    }
    }
}

namespace {

// Arrays and objects in `j` may nest `room` more levels.
JSONValue decodedValue(const nlohmann::json& j, int room) {
    switch (j.type()) {
    case nlohmann::json::value_t::boolean: return j.get<bool>();
    // Integers become doubles too, so those beyond 2^53 may lose their last digits.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return j.get<double>();
    case nlohmann::json::value_t::string: return j.get_ref<const std::string&>();
    case nlohmann::json::value_t::array: {
        // Checked before descending, which bounds the recursion. With room 1, [1] is accepted, but
        // in [[1]] the inner array has room 0 and throws. The exception is the library's own type,
        // so callers can handle it like its other decoding errors.
        if (room <= 0) throw nlohmann::json::type_error::create(302, "value nested too deeply", &j);
        JSONValue::Array elements;
        elements.reserve(j.size());
        for (const auto& element : j) elements.push_back(decodedValue(element, room - 1));
        return elements;
    }
    case nlohmann::json::value_t::object: {
        if (room <= 0) throw nlohmann::json::type_error::create(302, "value nested too deeply", &j);
        JSONValue::Object entries;
        for (const auto& [key, element] : j.items()) entries.emplace(key, decodedValue(element, room - 1));
        return entries;
    }
    default: return nullptr;  // null (and the parser's never-returned "discarded")
    }
}

}  // namespace

// The assignment happens only after the whole value is decoded, so a throw leaves `value` as it
// was.
void from_json(const nlohmann::json& j, JSONValue& value) { value = decodedValue(j, kMaxValueDepth); }

}  // namespace qv

std::size_t std::hash<qv::JSONValue>::operator()(const qv::JSONValue& value) const noexcept {
    using Kind = qv::JSONValue::Kind;
    // Starting from the kind tells null, an empty array and an empty object apart.
    std::size_t seed = static_cast<std::size_t>(value.kind());
    switch (value.kind()) {
    case Kind::null: break;
    case Kind::boolean: qv::combine(seed, *value.boolean() ? 1 : 2); break;
    case Kind::number: {
        const double x = *value.number();
        qv::combine(seed, std::hash<double>{}(x == 0 ? 0.0 : x));  // 0 and -0 are equal
        break;
    }
    case Kind::string: qv::combine(seed, std::hash<std::string>{}(qv::composedText(*value.string()))); break;
    case Kind::array:
        // Elements are mixed in one after another, so their order counts, as it does in equality.
        for (const auto& element : *value.array()) qv::combine(seed, (*this)(element));
        break;
    case Kind::object: {
        // Order-independent, as the keys' composed forms may sort differently from the keys.
        std::size_t sum = 0;
        for (const auto& [key, element] : *value.object()) {
            // Key and value are mixed into one hash before summing, so swapping the values of two
            // keys changes the result, while the order of the entries does not.
            std::size_t entry = std::hash<std::string>{}(qv::composedText(key));
            qv::combine(entry, (*this)(element));
            sum += entry;
        }
        qv::combine(seed, sum);
        break;
    }
    }
    return seed;
}
