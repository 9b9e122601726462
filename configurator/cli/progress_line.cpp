#include "configurator/cli/progress_line.h"

#include "platform/clock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>

namespace rmq417 {

namespace {

constexpr std::uint64_t kRedrawUs = 100'000;
constexpr std::size_t kPhaseColumn = 10;

std::string percent(std::int64_t done, std::int64_t total)
{
    const std::int64_t value = total > 0 ? std::clamp<std::int64_t>(done * 100 / total, 0, 100) : 0;
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%3d%%", static_cast<int>(value));
    return text.data();
}

// "0:07", "12:34", "1:02:03".
std::string clockTime(std::uint64_t seconds)
{
    std::array<char, 32> text{};
    const auto h = static_cast<unsigned long long>(seconds / 3600);
    const auto m = static_cast<unsigned>(seconds / 60 % 60);
    const auto s = static_cast<unsigned>(seconds % 60);
    if (h > 0)
        std::snprintf(text.data(), text.size(), "%llu:%02u:%02u", h, m, s);
    else
        std::snprintf(text.data(), text.size(), "%u:%02u", m, s);
    return text.data();
}

// The rest of the step at the pace so far, rounded up to whole seconds.
std::string timeLeft(std::int64_t done, std::int64_t total, std::uint64_t elapsedUs)
{
    if (done <= 0 || done >= total)
        return {};
    const double leftUs =
        static_cast<double>(elapsedUs) * static_cast<double>(total - done) / static_cast<double>(done);
    const auto seconds = static_cast<std::uint64_t>((leftUs + 999'999.0) / 1'000'000.0);
    return "  " + clockTime(seconds) + " left";
}

} // namespace

std::string byteSize(std::int64_t bytes)
{
    constexpr std::int64_t kKiB = 1024;
    constexpr std::int64_t kMiB = 1024 * kKiB;
    if (bytes < kKiB)
        return std::to_string(bytes) + " B";
    std::array<char, 32> text{};
    const bool mebi = bytes >= kMiB;
    std::snprintf(text.data(), text.size(), "%.1f %s",
                  static_cast<double>(bytes) / static_cast<double>(mebi ? kMiB : kKiB), mebi ? "MiB" : "KiB");
    return text.data();
}

std::string progressText(std::string_view phase, std::int64_t doneBytes, std::int64_t totalBytes,
                         std::uint64_t elapsedUs)
{
    std::string text(phase);
    text.resize(std::max(text.size() + 1, kPhaseColumn), ' ');
    return text + percent(doneBytes, totalBytes) + "  " + byteSize(doneBytes) + " of " + byteSize(totalBytes) +
           timeLeft(doneBytes, totalBytes, elapsedUs);
}

void ProgressLine::begin(std::string_view phase, std::int64_t bytesPerStep)
{
    end();
    active_ = true;
    phase_ = phase;
    bytesPerStep_ = bytesPerStep;
    beganUs_ = clock_.nowUs();
    drawnUs_ = beganUs_;
}

bool ProgressLine::due() const
{
    return active_ && clock_.nowUs() - drawnUs_ >= kRedrawUs;
}

void ProgressLine::update(std::int64_t position, std::int64_t maximum)
{
    if (!due())
        return;
    const std::uint64_t now = clock_.nowUs();
    drawnUs_ = now;
    const std::string text = progressText(phase_, position * bytesPerStep_, maximum * bytesPerStep_, now - beganUs_);
    // Blanks cover what a longer line before left behind.
    const std::size_t width = std::max(text.size(), shownWidth_);
    terminal_ << '\r' << text << std::string(width - text.size(), ' ') << std::flush;
    shownWidth_ = width;
}

void ProgressLine::hide()
{
    if (!shown())
        return;
    terminal_ << '\r' << std::string(shownWidth_, ' ') << '\r' << std::flush;
    shownWidth_ = 0;
}

void ProgressLine::end()
{
    hide();
    active_ = false;
}

} // namespace rmq417
