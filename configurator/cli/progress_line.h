#pragma once
// The progress of a long step on a terminal, for a person who watches an unattended run: one line
// that is drawn again in place ("\r") as the step goes on, and erased when it ends.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

namespace rmq417 {

// "program   42%  1.1 MiB of 2.5 MiB  0:07 left"; the time left once some of the step is done.
std::string progressText(std::string_view phase, std::int64_t doneBytes, std::int64_t totalBytes,
                         std::uint64_t elapsedUs);

// "512 B", "4.0 KiB", "15.0 MiB".
std::string byteSize(std::int64_t bytes);

class ProgressLine {
public:
    ProgressLine(std::ostream& terminal, platform::Clock& clock) : terminal_(terminal), clock_(clock) {}

    // A step begins: its progress is counted in steps of bytesPerStep bytes.
    void begin(std::string_view phase, std::int64_t bytesPerStep);
    // Draws the line again, at most every 100 ms (the first time 100 ms after the begin, so
    // that a short step leaves nothing on the terminal).
    void update(std::int64_t position, std::int64_t maximum);
    // Erases the line from the terminal, before other output goes there; the next update draws
    // it again.
    void hide();
    // Erases the line and forgets the step.
    void end();

    bool active() const { return active_; }
    bool shown() const { return shownWidth_ > 0; }
    // Whether an update now would draw the line.
    bool due() const;

private:
    std::ostream& terminal_;
    platform::Clock& clock_;
    bool active_ = false;
    std::string phase_;
    std::int64_t bytesPerStep_ = 1;
    std::uint64_t beganUs_ = 0;
    std::uint64_t drawnUs_ = 0;
    std::size_t shownWidth_ = 0;
};

} // namespace rmq417
