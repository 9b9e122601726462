#pragma once
// What every backend does alike with its device-information list.
#include "d2xx/d2xx.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

namespace d2xx {

// A text field of DeviceInfoNode: the text cut to fit, NUL-terminated, the rest zeroed.
template <std::size_t N>
void setNodeText(char (&field)[N], std::string_view text)
{
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// getDeviceInfoList over a backend's last listing: copies as many entries as the caller has room
// for (count in) and says how many it copied (count out).
inline Status copyDeviceInfoList(std::span<const DeviceInfoNode> listed, DeviceInfoNode* list, std::uint32_t* count)
{
    if (list == nullptr || count == nullptr)
        return kInvalidParameter;
    const std::size_t n = std::min<std::size_t>(*count, listed.size());
    std::copy_n(listed.begin(), n, list);
    *count = static_cast<std::uint32_t>(n);
    return kOk;
}

} // namespace d2xx
