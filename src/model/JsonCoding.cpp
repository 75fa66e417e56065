/*
 * Turns whole documents (app state, backups, cookie lists) into JSON text and, for state and
 * backups, back again, reporting coding errors as values instead of exceptions. Each public
 * function picks a date form and passes it to decodeDocument or encodeDocument, which keeps a
 * DateCodingScope open while the values are converted. readDate consults that setting, so the two
 * directions of a format must name the same form.
 */
#include "model/JsonCoding.hpp"

#include "model/PersistedAppState.hpp"

#include <fmt/format.h>

#include <new>

namespace qv {

namespace coding {

CodingError::CodingError(std::string reason, std::string path) : reason_(std::move(reason)), path_(std::move(path)) {
    rebuild();
}

// Builds the path from the innermost segment outwards. Starting from "name", prepending "[2]"
// gives "[2].name" and then "items" gives "items[2].name": no dot is put before a bracket.
void CodingError::prepend(std::string_view segment) {
    if (path_.empty())
        path_ = std::string(segment);
    else if (path_.front() == '[')
        path_ = std::string(segment) + path_;
    else
        path_ = std::string(segment) + "." + path_;
    rebuild();
}

void CodingError::rebuild() { message_ = path_.empty() ? reason_ : path_ + ": " + reason_; }

void throwWrongType(std::string_view expected, const char* found) {
    throw DecodingError(fmt::format("expected {}, found {}", expected, found));
}

namespace {

template <JsonValue J>
Date readDateOf(const J& value) {
    if (currentDateCoding() == DateCoding::iso8601) {
        if (!value.is_string()) throwWrongType("ISO 8601 date text", value.type_name());
        auto date = parseIso8601(value.template get_ref<const typename J::string_t&>());
        if (!date) throw DecodingError("not an ISO 8601 date with whole seconds and \"Z\"");
        return *date;
    }
    if (!value.is_number()) throwWrongType("a number of seconds", value.type_name());
    // The number is taken as it stands, with no change of epoch or unit.
    return Date{readFiniteNumber(value)};
}

}  // namespace

Date readDate(const nlohmann::json& value) { return readDateOf(value); }
Date readDate(const nlohmann::ordered_json& value) { return readDateOf(value); }

}  // namespace coding

namespace {

template <class T>
std::expected<T, DecodeError> decodeDocument(std::string_view text, DateCoding dates) {
    auto parsed = parseJsonText(text);
    if (!parsed) return std::unexpected(parsed.error());
    // Must live until decodeValue returns, because dates are read according to the setting in
    // force at that moment.
    DateCodingScope scope(dates);
    try {
        return coding::decodeValue<T>(*parsed);
    } catch (const coding::CodingError& error) {
        // Handlers are tried in order, so the general std::exception one has to stay last. Running
        // out of memory is also reported as invalidData; only the text tells it apart.
        return std::unexpected(DecodeError{DecodeFailure::invalidData, error.what()});
    } catch (const std::bad_alloc&) {
        return std::unexpected(DecodeError{DecodeFailure::invalidData, "out of memory while decoding"});
    } catch (const std::exception&) {
        // Not expected from the decoders; its text is not passed on, as it may quote the data.
        return std::unexpected(DecodeError{DecodeFailure::invalidData, "decoding failed"});
    }
}

// Takes a callable rather than a finished JSON value so that the encoding runs inside the scope.
// Exceptions other than CodingError, such as bad_alloc, pass through to the caller.
template <class Make>
std::expected<std::string, EncodeError> encodeDocument(DateCoding dates, Make&& make) {
    DateCodingScope scope(dates);
    try {
        return dumpJsonText(make());
    } catch (const coding::CodingError& error) {
        return std::unexpected(EncodeError{EncodeFailure::nonFiniteNumber, error.what()});
    }
}

}  // namespace

std::expected<PersistedAppState, DecodeError> decodeStateDocument(std::string_view text) {
    return decodeDocument<PersistedAppState>(text, DateCoding::referenceSeconds);
}

// ordered_json keeps members in the order they were inserted, whereas the nlohmann::json used for
// backups and cookies sorts them by key.
std::expected<std::string, EncodeError> encodeStateDocument(const PersistedAppState& state) {
    return encodeDocument(DateCoding::referenceSeconds,
                          [&] { return coding::encodeValue<nlohmann::ordered_json>(state); });
}

std::expected<std::string, EncodeError> encodeStateDocument(const SharedAppState& state) {
    return encodeDocument(DateCoding::referenceSeconds,
                          [&] { return coding::encodeValue<nlohmann::ordered_json>(state); });
}

// Dates must be text here: a backup holding a date as a number fails with invalidData.
std::expected<QuorvelBackupFile, DecodeError> decodeBackupFile(std::string_view text) {
    return decodeDocument<QuorvelBackupFile>(text, DateCoding::iso8601);
}

std::expected<std::string, EncodeError> encodeBackupFile(const QuorvelBackupFile& backup) {
    return encodeDocument(DateCoding::iso8601, [&] { return coding::encodeValue<nlohmann::json>(backup); });
}

std::expected<std::string, EncodeError> encodeCookieList(const std::vector<SerializedCookie>& cookies) {
    return encodeDocument(DateCoding::iso8601, [&] { return coding::encodeValue<nlohmann::json>(cookies); });
}

}  // namespace qv
