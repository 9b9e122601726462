#include "d2xx/backend.h"

#include "d2xx/sim/sim_driver.h"
#ifdef RMQ417_WITH_LIBFTDI
#include "d2xx/libftdi/libftdi_driver.h"
#endif
#ifdef RMQ417_WITH_FTD2XX
#include "d2xx/ftd2xx/ftd2xx_driver.h"
#endif

#include <cstdlib>

namespace d2xx {

namespace {

constexpr std::string_view kVariable = "RMQ417_DRIVER";

// The real driver is the backend that this build has besides sim (the build picks it by system).
#ifdef RMQ417_WITH_FTD2XX
constexpr std::string_view kPlatformDriver = "ftd2xx";
#else
constexpr std::string_view kPlatformDriver = "libftdi";
#endif

} // namespace

DriverChoice createDriver(std::string_view name, platform::Clock& clock)
{
    if (name == "sim")
        return createSimDriver(clock);
#ifdef RMQ417_WITH_LIBFTDI
    if (name == "libftdi")
        return createLibftdiDriver();
#endif
#ifdef RMQ417_WITH_FTD2XX
    if (name == "ftd2xx")
        return createFtd2xxDriver();
#endif
    std::string known = "sim";
#ifdef RMQ417_WITH_LIBFTDI
    known += ", libftdi";
#endif
#ifdef RMQ417_WITH_FTD2XX
    known += ", ftd2xx";
#endif
    return {nullptr,
            std::string(kVariable) + "=" + std::string(name) + " names no driver of this build (known: " + known + ")"};
}

std::string driverNameFromEnvironment()
{
    const char* value = std::getenv(std::string(kVariable).c_str());
    return std::string(value != nullptr && *value != '\0' ? std::string_view(value) : kPlatformDriver);
}

DriverChoice createDriverFromEnvironment(platform::Clock& clock)
{
    return createDriver(driverNameFromEnvironment(), clock);
}

} // namespace d2xx
