#pragma once
// Chooses the driver backend once at start: RMQ417_DRIVER = sim, libftdi or ftd2xx;
// without the variable the platform's real driver (libftdi on POSIX, ftd2xx on Windows).
#include "d2xx/d2xx.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

namespace d2xx {

struct DriverChoice {
    std::unique_ptr<D2xx> driver; // null when the backend cannot be had
    std::string error;            // why, for the user
};

// The sim backend keeps its board's timing on the given clock.
DriverChoice createDriver(std::string_view name, platform::Clock& clock);
DriverChoice createDriverFromEnvironment(platform::Clock& clock);
// The backend that createDriverFromEnvironment takes: the variable's value, else the platform's.
std::string driverNameFromEnvironment();

} // namespace d2xx
