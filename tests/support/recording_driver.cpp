#include "tests/support/recording_driver.h"

#include "d2xx/device_list.h"

#include "platform/clock.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace testing_support {

std::string hexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char digits[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", unsigned{byte});
        if (!out.empty())
            out += ' ';
        out += digits;
    }
    return out;
}

std::string describe(const DriverCall& call)
{
    std::string out = call.name;
    if (!call.text.empty())
        out += ' ' + call.text;
    for (const std::uint32_t arg : call.args)
        out += ' ' + std::to_string(arg);
    if (!call.bytes.empty())
        out += " | " + hexBytes(call.bytes);
    return out;
}

std::ostream& operator<<(std::ostream& out, const DriverCall& call)
{
    return out << describe(call);
}

RecordingDriver::RecordingDriver(platform::Clock* clock) : clock_(clock), devices_{device(kDefaultDescription)} {}

void RecordingDriver::failCall(std::string_view name, int nth, d2xx::Status status)
{
    addOverride(name, nth, nth, status);
}

void RecordingDriver::failFrom(std::string_view name, int nth, d2xx::Status status)
{
    addOverride(name, nth, INT_MAX, status);
}

void RecordingDriver::addOverride(std::string_view name, int first, int last, d2xx::Status status)
{
    const auto made = callCounts_.find(name);
    const int base = made == callCounts_.end() ? 0 : made->second;
    overrides_.push_back({std::string(name), base + first, last == INT_MAX ? INT_MAX : base + last, status});
}

void RecordingDriver::queueRx(std::vector<std::uint8_t> bytes, int afterPolls)
{
    if (afterPolls <= 0 && pending_.empty())
        rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    else
        pending_.push_back({std::move(bytes), afterPolls, 0});
}

void RecordingDriver::queueRxAt(std::vector<std::uint8_t> bytes, std::uint64_t atUs)
{
    pending_.push_back({std::move(bytes), 0, atUs});
}

d2xx::DeviceInfoNode RecordingDriver::device(std::string_view description, std::string_view serial, std::uint32_t locId)
{
    d2xx::DeviceInfoNode node{};
    node.Flags = 0x2;
    node.Type = 0x8;
    node.ID = 0x04036014;
    node.LocId = locId;
    d2xx::setNodeText(node.SerialNumber, serial);
    d2xx::setNodeText(node.Description, description);
    return node;
}

std::vector<std::string> RecordingDriver::trace() const
{
    std::vector<std::string> out;
    for (const auto& call : calls_)
        out.push_back(describe(call));
    return out;
}

std::vector<std::string> RecordingDriver::names() const
{
    std::vector<std::string> out;
    for (const auto& call : calls_)
        out.push_back(call.name);
    return out;
}

std::vector<DriverCall> RecordingDriver::callsNamed(std::string_view name) const
{
    std::vector<DriverCall> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [&](const DriverCall& call) { return call.name == name; });
    return out;
}

std::vector<std::vector<std::uint8_t>> RecordingDriver::writes() const
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& call : callsNamed("write"))
        out.push_back(call.bytes);
    return out;
}

d2xx::Status RecordingDriver::record(DriverCall call, d2xx::Status normal)
{
    const int nth = ++callCounts_[call.name];
    const int nthOfAll = ++callCounts_["*"];
    call.status = normal;
    for (const auto& rule : overrides_) {
        const int n = rule.name == "*" ? nthOfAll : rule.name == call.name ? nth : 0;
        if (n >= rule.first && n <= rule.last)
            call.status = rule.status;
    }
    call.atUs = clock_ != nullptr ? clock_->nowUs() : 0;
    calls_.push_back(std::move(call));
    return calls_.back().status;
}

d2xx::Status RecordingDriver::handleStatus(d2xx::Handle handle) const
{
    return open_ && handle == openHandle ? d2xx::kOk : d2xx::kInvalidHandle;
}

d2xx::Status RecordingDriver::createDeviceInfoList(std::uint32_t* count)
{
    const auto status = record(DriverCall("createDeviceInfoList", nullptr), d2xx::kOk);
    if (status == d2xx::kOk)
        *count = static_cast<std::uint32_t>(devices_.size());
    return status;
}

d2xx::Status RecordingDriver::getDeviceInfoList(d2xx::DeviceInfoNode* list, std::uint32_t* count)
{
    const auto status = record(DriverCall("getDeviceInfoList", nullptr, {*count}), d2xx::kOk);
    if (status == d2xx::kOk) {
        const auto copied = std::min<std::size_t>(*count, devices_.size());
        std::copy_n(devices_.begin(), copied, list);
        *count = static_cast<std::uint32_t>(devices_.size());
    }
    return status;
}

d2xx::Status RecordingDriver::openEx(const char* text, std::uint32_t flags, d2xx::Handle* handle)
{
    const bool bySerial = flags == d2xx::kOpenBySerialNumber;
    DriverCall call("openEx", nullptr, {flags});
    call.text = text;
    return openIf(
        std::move(call),
        [&](const d2xx::DeviceInfoNode& node) {
            return std::strncmp(bySerial ? node.SerialNumber : node.Description, text,
                                bySerial ? sizeof node.SerialNumber : sizeof node.Description) == 0;
        },
        handle);
}

d2xx::Status RecordingDriver::openExByLocation(std::uint32_t location, d2xx::Handle* handle)
{
    return openIf(
        DriverCall("openExByLocation", nullptr, {location}),
        [&](const d2xx::DeviceInfoNode& node) { return node.LocId == location; }, handle);
}

d2xx::Status RecordingDriver::openIf(DriverCall call, const std::function<bool(const d2xx::DeviceInfoNode&)>& matches,
                                     d2xx::Handle* handle)
{
    const bool known = std::any_of(devices_.begin(), devices_.end(), matches);
    const auto status = record(std::move(call), known && !open_ ? d2xx::kOk : d2xx::kDeviceNotFound);
    if (status == d2xx::kOk) {
        open_ = true;
        *handle = openHandle;
    }
    return status;
}

d2xx::Status RecordingDriver::resetDevice(d2xx::Handle handle)
{
    return record(DriverCall("resetDevice", handle), handleStatus(handle));
}

d2xx::Status RecordingDriver::purge(d2xx::Handle handle, std::uint32_t mask)
{
    const auto status = record(DriverCall("purge", handle, {mask}), handleStatus(handle));
    if (status == d2xx::kOk && (mask & d2xx::kPurgeRx) != 0) {
        rx_.clear();
        pending_.clear();
    }
    return status;
}

d2xx::Status RecordingDriver::setUSBParameters(d2xx::Handle handle, std::uint32_t inSize, std::uint32_t outSize)
{
    return record(DriverCall("setUSBParameters", handle, {inSize, outSize}), handleStatus(handle));
}

d2xx::Status RecordingDriver::setTimeouts(d2xx::Handle handle, std::uint32_t readMs, std::uint32_t writeMs)
{
    return record(DriverCall("setTimeouts", handle, {readMs, writeMs}), handleStatus(handle));
}

d2xx::Status RecordingDriver::setLatencyTimer(d2xx::Handle handle, std::uint8_t ms)
{
    return record(DriverCall("setLatencyTimer", handle, {ms}), handleStatus(handle));
}

d2xx::Status RecordingDriver::setBitMode(d2xx::Handle handle, std::uint8_t mask, std::uint8_t mode)
{
    return record(DriverCall("setBitMode", handle, {}, {mask, mode}), handleStatus(handle));
}

d2xx::Status RecordingDriver::getBitMode(d2xx::Handle handle, std::uint8_t* pinLevels)
{
    const auto status = record(DriverCall("getBitMode", handle), handleStatus(handle));
    if (status == d2xx::kOk) {
        const std::uint8_t levels = pinScript.empty() ? pins : pinScript.front();
        if (!pinScript.empty())
            pinScript.pop_front();
        *pinLevels = levels;
        calls_.back().bytes = {levels};
    }
    return status;
}

d2xx::Status RecordingDriver::close(d2xx::Handle handle)
{
    const auto status = record(DriverCall("close", handle), handleStatus(handle));
    if (status == d2xx::kOk)
        open_ = false;
    return status;
}

d2xx::Status RecordingDriver::write(d2xx::Handle handle, const void* data, std::uint32_t count, std::uint32_t* written)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto status = record(DriverCall("write", handle, {count}, std::vector<std::uint8_t>(bytes, bytes + count)),
                               handleStatus(handle));
    *written = status == d2xx::kOk ? count : 0;
    return status;
}

d2xx::Status RecordingDriver::read(d2xx::Handle handle, void* data, std::uint32_t count, std::uint32_t* received)
{
    const auto status = record(DriverCall("read", handle, {count}), handleStatus(handle));
    *received = 0;
    if (status != d2xx::kOk)
        return status;
    const auto taken = std::min<std::size_t>(count, rx_.size());
    auto* out = static_cast<std::uint8_t*>(data);
    std::copy_n(rx_.begin(), taken, out);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(taken));
    calls_.back().bytes.assign(out, out + taken);
    *received = static_cast<std::uint32_t>(taken);
    return status;
}

d2xx::Status RecordingDriver::getStatus(d2xx::Handle handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                                        std::uint32_t* eventStatus)
{
    for (auto& chunk : pending_)
        --chunk.pollsLeft;
    const std::uint64_t nowUs = clock_ != nullptr ? clock_->nowUs() : 0;
    while (!pending_.empty() && pending_.front().pollsLeft <= 0 && pending_.front().atUs <= nowUs) {
        rx_.insert(rx_.end(), pending_.front().bytes.begin(), pending_.front().bytes.end());
        pending_.pop_front();
    }
    const auto status = record(DriverCall("getStatus", handle), handleStatus(handle));
    *rxQueue = static_cast<std::uint32_t>(rx_.size());
    *txQueue = 0;
    *eventStatus = 0;
    return status;
}

} // namespace testing_support
