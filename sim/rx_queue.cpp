#include "sim/rx_queue.h"

#include <algorithm>
#include <cstring>

namespace sim {

void RxQueue::push(const std::uint8_t* data, std::size_t n, std::uint64_t readyAtUs)
{
    if (n == 0)
        return;
    bytes_.insert(bytes_.end(), data, data + n);
    pushed_ += n;
    if (!inFlight_.empty() && inFlight_.back().readyAtUs == readyAtUs)
        inFlight_.back().end = pushed_;
    else
        inFlight_.push_back({pushed_, readyAtUs});
}

void RxQueue::hurry(std::uint64_t readyAtUs)
{
    for (auto& batch : inFlight_)
        batch.readyAtUs = std::min(batch.readyAtUs, readyAtUs);
}

std::size_t RxQueue::available(std::uint64_t nowUs)
{
    while (!inFlight_.empty() && inFlight_.front().readyAtUs <= nowUs) {
        arrived_ = inFlight_.front().end;
        inFlight_.pop_front();
    }
    return static_cast<std::size_t>(arrived_ - taken_);
}

std::size_t RxQueue::take(std::uint8_t* data, std::size_t n, std::uint64_t nowUs)
{
    const std::size_t count = std::min(n, available(nowUs));
    if (count == 0)
        return 0;
    std::memcpy(data, bytes_.data() + head_, count);
    head_ += count;
    taken_ += count;
    // Drop what has been read once it is the larger part of the buffer.
    if (head_ > 4096 && head_ * 2 > bytes_.size()) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return count;
}

void RxQueue::clear()
{
    bytes_.clear();
    head_ = 0;
    inFlight_.clear();
    taken_ = arrived_ = pushed_ = 0;
}

} // namespace sim
