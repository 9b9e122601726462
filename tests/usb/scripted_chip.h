#pragma once
// A chip behind the simulated USB function for tests on a virtual clock: answers reach the host
// at set times, and every request is recorded. With the helpers that split bulk IN transfers.
#include "platform/clock.h"
#include "sim/usb/ftdi_function.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace usb_testing {

// A chip whose answers reach the host at set times; it records what the host asked of it.
class ScriptedChip final : public sim::usb::ChipPort {
public:
    explicit ScriptedChip(platform::Clock& clock) : clock_(clock) {}

    void answerAt(std::uint64_t us, const std::vector<std::uint8_t>& bytes)
    {
        for (const std::uint8_t byte : bytes)
            pending_.push_back({us, byte});
    }

    bool present() const override { return plugged; }
    bool reset() override { return record("reset"); }
    bool purge(bool rx, bool tx) override
    {
        return record(std::string("purge") + (rx ? " rx" : "") + (tx ? " tx" : ""));
    }
    bool setLatencyTimer(std::uint8_t ms) override { return record("latency " + std::to_string(ms)); }
    bool setBitMode(std::uint8_t mask, std::uint8_t mode) override
    {
        return record("bitmode " + std::to_string(mask) + " " + std::to_string(mode));
    }
    bool readPins(std::uint8_t* pins) override
    {
        *pins = 0xA5;
        return plugged;
    }
    bool write(const std::uint8_t* data, std::size_t count) override
    {
        written.insert(written.end(), data, data + count);
        return plugged;
    }
    std::size_t rxAvailable() override
    {
        return static_cast<std::size_t>(
            std::count_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.us <= clock_.nowUs(); }));
    }
    std::size_t read(std::uint8_t* data, std::size_t count) override
    {
        const std::size_t taken = std::min(count, rxAvailable());
        for (std::size_t i = 0; i < taken; ++i) {
            data[i] = pending_.front().byte;
            pending_.pop_front();
        }
        return taken;
    }

    std::vector<std::string> calls;
    std::vector<std::uint8_t> written;
    bool plugged = true;

private:
    struct Pending {
        std::uint64_t us;
        std::uint8_t byte;
    };
    bool record(std::string call)
    {
        calls.push_back(std::move(call));
        return plugged;
    }
    platform::Clock& clock_;
    std::deque<Pending> pending_;
};

inline std::vector<std::uint8_t> pattern(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

struct Transfer {
    std::vector<std::size_t> packetSizes;
    std::vector<std::uint8_t> data; // the payload without the status bytes
};

// Splits a bulk IN transfer at the 512-byte packet boundaries, checking each status pair.
inline Transfer unframe(const std::vector<std::uint8_t>& buffer)
{
    Transfer transfer;
    for (std::size_t at = 0; at < buffer.size(); at += sim::usb::kPacketSize) {
        const std::size_t size = std::min(sim::usb::kPacketSize, buffer.size() - at);
        EXPECT_GE(size, 2U);
        EXPECT_EQ(buffer[at], 0x32);
        EXPECT_EQ(buffer[at + 1], 0x60);
        transfer.packetSizes.push_back(size);
        transfer.data.insert(transfer.data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at + 2),
                             buffer.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return transfer;
}

} // namespace usb_testing
