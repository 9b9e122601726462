#pragma once
// The chip's answers on their way to the host: each byte becomes readable at a time of its own
// (at once in the fast profile; after the latency timer or an 0x87 plus a USB round trip in the
// datasheet profile).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class RxQueue {
public:
    void push(const std::uint8_t* data, std::size_t n, std::uint64_t readyAtUs);
    // Everything still on its way arrives by readyAtUs at the latest.
    void hurry(std::uint64_t readyAtUs);
    std::size_t available(std::uint64_t nowUs);
    std::size_t take(std::uint8_t* data, std::size_t n, std::uint64_t nowUs);
    void clear();

private:
    struct Batch {
        std::uint64_t end; // in bytes pushed since the start
        std::uint64_t readyAtUs;
    };

    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
    std::deque<Batch> inFlight_;
    std::uint64_t pushed_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t arrived_ = 0;
};

} // namespace sim
