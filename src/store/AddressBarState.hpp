#pragma once

#include "platform/Observable.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// The toolbar address field's shared state. The store creates it once and hands it to the
// address-bar views, which are the only ones to change it.
class AddressBarState {
public:
    AddressBarState() = default;
    AddressBarState(const AddressBarState&) = delete;
    AddressBarState& operator=(const AddressBarState&) = delete;

    Observable<std::string> input;
    Observable<bool> showSuggestions;
    Observable<std::optional<int>> selectedIndex;
    Observable<bool> isFocused;
    Observable<std::int64_t> blurRequest;  // each new value asks the field to give up the focus
};

}  // namespace qv
