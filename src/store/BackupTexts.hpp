#pragma once

#include <cstdint>
#include <string>

namespace qv {

// What a restore says it brought back, each count in its own form.
std::string restoredBackupText(std::int64_t environments, std::int64_t cookies);

}  // namespace qv
