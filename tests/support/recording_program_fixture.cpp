#include "tests/support/recording_program.h"

#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

std::filesystem::path besides(const std::filesystem::path& program, const char* suffix)
{
    std::filesystem::path path = program;
    path += suffix;
    return path;
}

} // namespace

void placeRecordingProgram(const std::filesystem::path& path, int exitCode)
{
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(RMQ417_RECORDING_PROGRAM, path, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(besides(path, ".exit")) << exitCode;
}

std::vector<RecordedRun> recordedRuns(const std::filesystem::path& path)
{
    std::vector<RecordedRun> runs;
    std::ifstream in(besides(path, ".runs"), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        RecordedRun run;
        std::string folder;
        std::getline(fields, folder, '\t');
        run.folder = std::u8string(folder.begin(), folder.end());
        for (std::string argument; std::getline(fields, argument, '\t');)
            run.arguments.push_back(argument);
        if (!line.empty() && line.back() == '\t') // getline drops a last, empty argument
            run.arguments.emplace_back();
        runs.push_back(std::move(run));
    }
    return runs;
}

} // namespace testing_support
