#pragma once

#include <string>
#include <string_view>

namespace qv {

// The themed symbolic icon for a symbol named by the sidebar, toolbar, bookmark bar, find bar
// and environment menu ("plus", "chevron.down" …); other names go to symbolIconName.
std::string windowIconName(std::string_view symbol);

}  // namespace qv
