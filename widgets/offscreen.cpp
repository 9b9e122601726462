#include "widgets/offscreen.h"

#include <cstdlib>

namespace widgets {

void useOffscreenWithoutDisplay()
{
#ifndef _WIN32
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
}

} // namespace widgets
