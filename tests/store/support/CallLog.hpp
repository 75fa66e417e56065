#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace qv::test {

// The calls that fakes received, in order, shared between fakes so a test can check the order
// across them ("pool.applySettings" before "extensions.loadInstalledExtensions").
struct CallLog {
    std::vector<std::string> calls;

    void add(std::string call) { calls.push_back(std::move(call)); }
    void clear() { calls.clear(); }
    long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
    bool contains(const std::string& call) const { return count(call) > 0; }
    // Position of the first such call; -1 when there is none.
    long indexOf(const std::string& call) const {
        auto it = std::find(calls.begin(), calls.end(), call);
        return it == calls.end() ? -1 : static_cast<long>(it - calls.begin());
    }
};

}  // namespace qv::test
