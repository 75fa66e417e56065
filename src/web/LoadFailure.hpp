#pragma once

// What a failed page load means for the person looking at it: the kind of failure the error
// view explains, or none when the "failure" is only a load that gave way to another.

#include "model/PageLoadError.hpp"

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct LoadFailureFacts {
    GQuark domain = 0;
    int code = 0;
    std::string_view message;       // the engine's description, in the process's language
    bool watchdogFired = false;     // our own time limit stopped the load
    bool certificateFailed = false; // the engine reported the server's certificate as bad
    bool networkAvailable = true;   // the system's network monitor sees a network
    bool proxyLoginRefused = false; // the environment's proxy turned its credential down
    bool networkCancelledAgain = false; // the network layer dropped the request asked for once more
};

// The kind of failure, or none for a cancelled or superseded load (which changes nothing).
std::optional<PageLoadError::Kind> classifyLoadFailure(const LoadFailureFacts& facts);

// "g-io-error-quark (39)": the error's domain and code, for the error view's small print.
std::string loadFailureLabel(GQuark domain, int code);

}  // namespace qv
