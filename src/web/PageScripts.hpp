#pragma once

// The scripts the browser puts into every page, and the texts it evaluates in them. The
// script sources live in the program's resources (data/scripts/).

#include <webkit/webkit.h>

#include <string>

namespace qv::page_scripts {

// The world of the link-hover reporter, apart from the page's own scripts.
inline constexpr const char* kLinkHoverWorld = "QuorvelLinkHover";
inline constexpr const char* kLinkHoverHandler = "quorvelLinkHover";
inline constexpr const char* kAudioHandler = "quorvelAudio";

// Shared by every web view; created on first use, kept for the life of the process.
WebKitUserScript* touchEmulationScript();
WebKitUserScript* linkHoverScript();

// A new audio control script whose pages start muted or not (a new reference).
WebKitUserScript* makeAudioControlScript(bool muted);

// The text that mutes or unmutes the documents a page shows now.
std::string muteHookCall(bool muted);

}  // namespace qv::page_scripts
