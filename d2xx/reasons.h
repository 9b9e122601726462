#pragma once
// Texts of the reasons that backends give through D2xx::failureReason, in one wording.
#include "d2xx/d2xx.h"
#include "platform/text.h"

#include <string>
#include <string_view>
#include <vector>

namespace d2xx {

// The vendor's name of a status word, or its number.
inline std::string statusText(Status status)
{
    switch (status) {
    case kOk:
        return "FT_OK";
    case kInvalidHandle:
        return "FT_INVALID_HANDLE";
    case kDeviceNotFound:
        return "FT_DEVICE_NOT_FOUND";
    case kDeviceNotOpened:
        return "FT_DEVICE_NOT_OPENED";
    case kIoError:
        return "FT_IO_ERROR";
    case kInvalidParameter:
        return "FT_INVALID_PARAMETER";
    case kOtherError:
        return "FT_OTHER_ERROR";
    default:
        return "status " + std::to_string(status);
    }
}

// "no board with the description "X" is attached (attached: "A", "B")". The descriptions are the
// driver's, in the ANSI code page; the reason is UTF-8.
inline std::string noBoardWithDescription(std::string_view description, const std::vector<std::string>& attached)
{
    std::string reason = "no board with the description \"" + platform::ansiToUtf8(description) + "\" is attached";
    if (attached.empty())
        return reason + " (no FTDI device is attached)";
    reason += " (attached:";
    for (std::size_t i = 0; i < attached.size(); ++i)
        reason += (i == 0 ? " \"" : ", \"") + platform::ansiToUtf8(attached[i]) + "\"";
    return reason + ")";
}

inline constexpr std::string_view kInUseByAnotherProgram = "the board is in use by another program";

} // namespace d2xx
