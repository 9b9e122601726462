#include "tests/support/fake_host.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>

namespace testing_support {

namespace {
constexpr std::uint64_t kMemInProcessIntervalMs = 100;
}

LogLine report(std::string text)
{
    return {LogLine::Kind::kReport, std::move(text)};
}

LogLine sys(std::string text)
{
    return {LogLine::Kind::kSystem, std::move(text)};
}

std::ostream& operator<<(std::ostream& out, const LogLine& line)
{
    return out << (line.kind == LogLine::Kind::kReport ? "report(\"" : "sys(\"") << line.text << "\")";
}

std::ostream& operator<<(std::ostream& out, const ProgressEvent& event)
{
    static constexpr const char* kNames[] = {"max", "position", "step"};
    return out << kNames[static_cast<int>(event.kind)] << ' ' << event.value;
}

std::vector<std::string> FakeHost::texts() const
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line.text);
    return out;
}

std::string FakeHost::memo() const
{
    std::string out;
    for (const auto& line : lines)
        out += (line.kind == LogLine::Kind::kReport ? "00:00:00 | " : "00:00:00 |\t") + line.text + "\n";
    return out;
}

void FakeHost::ReportMessage(std::string_view text)
{
    lines.push_back(report(std::string(text)));
}

void FakeHost::ReportSystemMessage(std::string_view text)
{
    if (ShowSystemMessage)
        lines.push_back(sys(std::string(text)));
}

void FakeHost::ReportAppend(std::string_view text)
{
    if (lines.empty())
        lines.push_back(report(""));
    lines.back().text += text;
}

void FakeHost::setProgressMax(int max)
{
    maxProgress = max;
    progress.push_back({ProgressEvent::Kind::kMax, max});
}

void FakeHost::setProgressPosition(int position)
{
    progressPosition = position;
    progress.push_back({ProgressEvent::Kind::kPosition, position});
}

void FakeHost::stepProgress(int delta)
{
    progressPosition += delta;
    progress.push_back({ProgressEvent::Kind::kStep, delta});
}

void FakeHost::processMessages()
{
    ++processMessagesCalls;
    if (onProcessMessages)
        onProcessMessages();
    if (!timerEnabled_)
        return;
    clock_.advanceMs(kMemInProcessIntervalMs);
    if (!memInProcessTick) {
        ADD_FAILURE() << "the memory-process timer runs but the test gave it no tick";
        timerEnabled_ = false;
        return;
    }
    timerEnabled_ = memInProcessTick(timerCount_);
}

void FakeHost::phaseBegins(rmq417::Phase phase, std::int32_t bytesPerStep)
{
    static constexpr const char* kNames[] = {"erase", "program", "verify", "configure", "read"};
    record.push_back("phase " + std::string(kNames[static_cast<int>(phase)]) + " " + std::to_string(bytesPerStep));
}

void FakeHost::fileLoaded(std::string_view path, std::span<const std::uint8_t> bytes, bool bitsReversed)
{
    record.push_back("file " + std::string(path) + " " + std::to_string(bytes.size()) +
                     (bitsReversed ? " reversed" : " as read"));
}

void FakeHost::flashIdentified(const rmq417::FlashId& id, std::string_view name, std::int32_t capacity)
{
    std::array<char, 16> bytes{};
    std::snprintf(bytes.data(), bytes.size(), "%02X %02X %02X", id[0], id[1], id[2]);
    record.push_back("flash " + std::string(bytes.data()) + " " + std::string(name) + " " + std::to_string(capacity));
}

void FakeHost::startMemInProcessCheck(int count)
{
    timerCount_ = count;
    timerEnabled_ = true;
}

} // namespace testing_support
