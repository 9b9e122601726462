#include "tests/support/mpsse_frames.h"

#include <algorithm>

namespace sim_test {

namespace {

void appendLength(Bytes& out, std::size_t count)
{
    out.push_back(static_cast<std::uint8_t>((count - 1) & 0xFF));
    out.push_back(static_cast<std::uint8_t>((count - 1) >> 8));
}

} // namespace

Bytes mpsseSetup()
{
    return {0x85, 0x97, 0x8A, 0x86, 0x01, 0x00, 0x80, 0x08, 0x0B, 0x82, 0x00, 0x40, 0x8F, 0xFF, 0xFF};
}

Bytes flashCommand(const Bytes& out, std::size_t answerLength)
{
    Bytes stream{0x80, 0x00, 0x0B, 0x11};
    appendLength(stream, out.size());
    stream.insert(stream.end(), out.begin(), out.end());
    if (answerLength > 0) {
        stream.push_back(0x20);
        appendLength(stream, answerLength);
        stream.push_back(0x87);
    }
    stream.insert(stream.end(), {0x80, 0x08, 0x0B});
    return stream;
}

Bytes withAddress(std::uint8_t opcode, std::uint32_t address, const Bytes& data)
{
    Bytes out{opcode, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
              static_cast<std::uint8_t>(address)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes configStream(const Bytes& data)
{
    Bytes stream;
    for (std::size_t at = 0; at < data.size(); at += 4096) {
        const std::size_t chunk = std::min<std::size_t>(4096, data.size() - at);
        stream.push_back(0x11);
        appendLength(stream, chunk);
        stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + chunk));
    }
    stream.insert(stream.end(), {0x8E, 0x07});
    return stream;
}

} // namespace sim_test
