// Operations of groups whose files are not written yet but that the pool's and the extension
// manager's callbacks (or other groups) already reach. Each does nothing (and answers none)
// until its group's file takes its definition over: tabs, pop-ups and page close requests
// (Tabs.cpp), downloads (Downloads.cpp) and the
// auto-sleep pass (Sleep.cpp). A group that takes a definition over deletes its line here.

#include "store/AppStore.hpp"

namespace qv {

}  // namespace qv
