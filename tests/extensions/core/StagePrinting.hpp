/*
 * Lets GoogleTest print staging errors and results as text; both overloads must stay in the
 * namespace of the types they print, because the library finds PrintTo by argument-dependent
 * lookup.
 */
#pragma once

// Readable failure messages for staging results.

#include "extensions/core/ZipExtractor.hpp"

#include <ostream>

namespace qv::ExtensionPackage {

inline void PrintTo(const StageError& error, std::ostream* out) {
    if (const auto* failure = error.failure()) {
        *out << "Failure " << static_cast<int>(failure->kind);
        for (const auto& path : failure->missingFiles) *out << " " << path;
    } else {
        *out << "file system: " << std::get<std::string>(error.reason);
    }
}

inline void PrintTo(const StageResult& result, std::ostream* out) {
    if (result) *out << "success";
    else PrintTo(result.error(), out);
}

}  // namespace qv::ExtensionPackage
