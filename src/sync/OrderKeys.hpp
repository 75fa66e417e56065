#pragma once

// Order keys: short texts that sort like a hand-ordered list, so that the order of workspaces,
// environments and bookmarks survives sync between machines. A key is a base-62 fraction over
// "0-9A-Za-z" (ASCII order, so plain byte comparison orders keys); a record placed between two
// others gets a key between theirs and nobody else's key changes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr std::string_view kOrderKeyAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::size_t kMaxOrderKeyLength = 200;

// Present, 1 to 200 alphabet characters, not ending in "0" (a trailing zero digit would make two
// different texts the same fraction).
bool isValidOrderKey(const std::optional<std::string>& key);

// A key after `lower` and before `upper` (either may be absent). When `lower` is not below
// `upper`, `upper` is ignored. Never ends in "0"; at most one character longer than the longer
// bound.
std::string orderKeyBetween(const std::optional<std::string>& lower, const std::optional<std::string>& upper);

// `count` ascending keys between the bounds, spread by halving so they stay short.
std::vector<std::string> orderKeysBetween(const std::optional<std::string>& lower,
                                          const std::optional<std::string>& upper, int count);

// One strictly increasing valid key per position: the longest increasing run of valid keys
// stays as it is (the one ending first when several are equally long), every other position gets
// a key between its kept neighbours.
std::vector<std::string> rebalanceOrderKeys(const std::vector<std::optional<std::string>>& keys);

// The key for a record appended after the one with `key` (a valid key): the next value of a
// counter, not the midpoint towards the end of the key space. Midpoints reach "z" after a few
// appends and then add a character every six or so, so a long list built one record at a time
// would outgrow the 200-character limit; counting keeps the length logarithmic in the number of
// appends (keys after "V": "V1", "V2" … "Vz", "W", "W1" …). Each run of leading "z"s widens the
// counter, so the keys after "z" have room for far more records than those before it.
std::string orderKeyAfter(const std::string& key);

}  // namespace qv
