#pragma once
// Copies the report log to a stream as it grows, so that scripts can follow an unattended run.
// A line's break is written when the next line starts (or at the end), because an append may
// still continue that line.
#include <ostream>
#include <string_view>

namespace rmq417 {

class LogEcho {
public:
    explicit LogEcho(std::ostream& out) : out_(out) {}
    ~LogEcho();
    LogEcho(const LogEcho&) = delete;
    LogEcho& operator=(const LogEcho&) = delete;

    void line(std::string_view text);
    void append(std::string_view text);
    // Ends an open line now, before other output goes to the same terminal; a later append
    // then starts a line of its own.
    void breakLine();

private:
    std::ostream& out_;
    bool lineOpen_ = false;
};

} // namespace rmq417
