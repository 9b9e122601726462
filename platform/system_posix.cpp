#include "platform/system.h"

#include <cstdlib>

namespace platform {

bool hasDisplay()
{
    const auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value != nullptr && *value != '\0';
    };
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

} // namespace platform
