/*
 * Reads the state file and decodes it in one step, giving both results as a single outcome,
 * whether on the async thread or the caller's.
 */
#include "store/StateFileReadAhead.hpp"

#include "model/JsonCoding.hpp"

#include <utility>

namespace qv {

StateFileReadAhead::StateFileReadAhead(std::filesystem::path file) : file_(std::move(file)) {}

std::shared_ptr<StateFileReadAhead> StateFileReadAhead::start(std::filesystem::path file) {
    std::shared_ptr<StateFileReadAhead> readAhead(new StateFileReadAhead(std::move(file)));
    // The task gets its own copy of the path, so it never touches the object.
    readAhead->outcome_ = std::async(std::launch::async, [path = readAhead->file_] { return readNow(path); });
    return readAhead;
}

StateFileReadAhead::Outcome StateFileReadAhead::readNow(const std::filesystem::path& file) {
    Outcome outcome{.bytes = readFile(file), .document = std::nullopt};
    if (outcome.bytes) outcome.document = decodeStateDocument(*outcome.bytes);
    return outcome;
}

std::optional<StateFileReadAhead::Outcome> StateFileReadAhead::take() {
    if (!outcome_.valid()) return std::nullopt;
    // get() leaves the future invalid, so a later call returns at the check above.
    return outcome_.get();
}

}  // namespace qv
