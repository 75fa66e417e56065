#pragma once

#include <string>
#include <string_view>

namespace qv {

// The network library encodes a Basic login as Latin-1 whenever every letter of it fits
// Latin-1 ("ü", "é", "ß"), and as UTF-8 only otherwise; squid, current proxies and curl read
// UTF-8, so such a login was refused while one with "€" or Cyrillic worked. Handing the
// library each UTF-8 byte as the Latin-1 letter of that value makes its Latin-1 form exactly
// the UTF-8 bytes of the login. For Basic challenges only: Digest hashes the text as given.
std::string basicLoginText(std::string_view utf8);

// Zeroes a string that held a secret before its memory is given back.
void wipe(std::string& text);

}  // namespace qv
