#pragma once
// The recording stand-in (recording_program.cpp) put where a driver program looks for the program
// it starts, and what it recorded.
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct RecordedRun {
    std::filesystem::path folder; // the working folder
    std::vector<std::string> arguments;
};

// Copies the stand-in to `path` (making its folders), to end each run with exitCode.
void placeRecordingProgram(const std::filesystem::path& path, int exitCode = 0);
// The runs of the stand-in at `path`, in order; none when it never ran.
std::vector<RecordedRun> recordedRuns(const std::filesystem::path& path);

} // namespace testing_support
