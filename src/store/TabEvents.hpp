#pragma once

// The values the web runtime and the extensions report to the store with, named so that two
// identifiers or two texts of the same type cannot be passed the wrong way round.

#include "platform/Uuid.hpp"

#include <string>

namespace qv {

// One tab of one environment.
struct EnvironmentTab {
    Uuid environmentId;
    Uuid tabId;

    friend bool operator==(const EnvironmentTab&, const EnvironmentTab&) = default;
};

// A page's title or address changed. The title is never empty.
struct TabMetadataChange {
    EnvironmentTab tab;
    std::string title;
    std::string url;
    bool titleIsPlaceholder = false;  // the page gave no title and has no address
    bool titleIsStandIn = false;      // the host for a missing title, or an error answer's: no history title
    bool beforeFirstPage = false;     // the view has not shown a page yet: the title is no page's
};

// A download's file as it started or finished.
struct DownloadFile {
    Uuid downloadId;
    std::string fileName;
    std::string destinationURL;  // a "file://" address
};

}  // namespace qv
