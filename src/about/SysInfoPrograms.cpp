#include "about/SysInfoPrograms.h"

namespace corvane::about {

const std::vector<std::string>& SysInfoPrograms::names() {
    // Hardware and system summaries first (HardInfo 2 and its predecessor, KDE's Info Center),
    // then the desktops' system monitors.
    static const std::vector<std::string> kNames = {"hardinfo2",           "hardinfo",
                                                    "kinfocenter",         "gnome-system-monitor",
                                                    "mate-system-monitor", "xfce4-taskmanager"};
    return kNames;
}

} // namespace corvane::about
