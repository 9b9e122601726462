#include "configurator/cli/all_boards.h"

#include "configurator/cli/exit_status.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <utility>

namespace rmq417 {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPollMs = 20;
constexpr int kFailure = code(ExitStatus::kFailure);

// One stream of one board's process: each line is written whole, with the board's prefix, so
// that the lines of boards side by side never mix. The pieces come from one reader thread.
class PrefixedLines {
public:
    PrefixedLines(std::string prefix, std::ostream& out, std::mutex& lock)
        : prefix_(std::move(prefix)), out_(out), lock_(lock)
    {
    }

    void add(std::string_view piece)
    {
        pending_ += piece;
        std::size_t start = 0;
        for (std::size_t end = 0; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
            write(std::string_view(pending_).substr(start, end - start));
        pending_.erase(0, start);
    }
    // A last line without its break (the log echo breaks a line only when the next one starts).
    void finish()
    {
        if (!pending_.empty())
            write(pending_);
        pending_.clear();
    }

private:
    void write(std::string_view line)
    {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::lock_guard<std::mutex> guard(lock_);
        out_ << prefix_ << line << '\n' << std::flush;
    }

    std::string prefix_;
    std::ostream& out_;
    std::mutex& lock_;
    std::string pending_;
};

struct BoardRun {
    std::string serialNumber;
    std::vector<OutputFile> outputs; // the files that its run writes
    // Their times of last change before the start; nothing for a file that was not there. (Not
    // the start's time: a file's time can lag the clock by a tick of the system's coarse clock.)
    std::vector<std::optional<fs::file_time_type>> outputTimes;
    std::unique_ptr<PrefixedLines> output;
    std::unique_ptr<PrefixedLines> errors;
    std::unique_ptr<platform::RunningProgram> program;
    std::uint64_t startUs = 0;
    std::optional<std::uint64_t> runUs; // from the start to the end seen; nothing without a process
    bool timedOut = false;
    bool over = false; // not started, or ended
    int exitCode = kFailure;
    std::string result;
};

std::string inQuotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string joined(const std::vector<std::string>& words, std::string_view separator)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : std::string(separator)) + word;
    return text;
}

// Why --all cannot run at all; empty when it can.
std::string whyNoBoards(const AllBoards& run, const std::string& description, const std::vector<AttachedBoard>& boards)
{
    if (run.commandLine.extensions.serialNumber || run.commandLine.extensions.location)
        return "--all runs every board of the description: it takes no --serial or --location";
    if (!run.attached)
        return "--all: the driver cannot list the attached boards";
    if (!boards.empty())
        return {};
    std::vector<std::string> others;
    for (const AttachedBoard& board : *run.attached)
        others.push_back(inQuotes(board.description));
    return "--all: no board with the description " + inQuotes(description) + " is attached" +
           (others.empty() ? "" : " (attached: " + joined(others, ", ") + ")");
}

// A file that one board writes: "run.json" becomes "run-SERIAL.json" beside it. A serial number
// is the board's own text, so only letters, digits, '-', '_' and '.' of it reach the file name.
std::string boardFilePath(const std::string& path, const std::string& serialNumber)
{
    std::string safeSerial = serialNumber;
    for (char& c : safeSerial) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) != 0 && u < 0x80) && c != '-' && c != '_' && c != '.')
            c = '_';
    }
    const fs::path given = platform::pathFromUtf8(path);
    return (given.parent_path() / (given.stem().string() + "-" + safeSerial + given.extension().string())).string();
}

// The listing shows at most this much of a serial number: a board whose serial fills it may
// carry a longer one, which only the board's location then names for certain.
constexpr std::size_t kListedSerialLength = sizeof(d2xx::DeviceInfoNode{}.SerialNumber) - 1;

bool mayBeCut(const std::string& serialNumber)
{
    return serialNumber.size() >= kListedSerialLength;
}

// The board's own files: the run's outputs with its serial number added to their names.
std::vector<OutputFile> boardOutputs(const CommandLine& commandLine, const std::string& serialNumber,
                                     const fs::path& startFolder)
{
    std::vector<OutputFile> files;
    for (const OutputParam& output : outputParamsOf(commandLine)) {
        if (!output.path.empty())
            files.push_back({"[" + serialNumber + "] " + output.option,
                             startFolder / fs::path(boardFilePath(output.path, serialNumber))});
    }
    return files;
}

// The board goes first, so that the parameters as given keep their meaning; each board writes
// its own report and its own copy of the ROM.
std::vector<std::string> paramsFor(const CommandLine& commandLine, const AttachedBoard& board)
{
    std::vector<std::string> params = mayBeCut(board.serialNumber)
                                          ? std::vector<std::string>{"--location", "0x" + platform::hex(board.location)}
                                          : std::vector<std::string>{"--serial", board.serialNumber};
    std::vector<std::string> given = commandLine.params;
    for (const OutputParam& output : outputParamsOf(commandLine))
        given[output.index] = output.prefix + boardFilePath(output.path, board.serialNumber);
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (commandLine.isValue[i] || !platform::equalsIgnoringCase(given[i], "--all"))
            params.push_back(given[i]);
    }
    return params;
}

// A board is opened by its serial number: one without, or with one that another board shares,
// cannot be told from the others. One whose serial the listing may have cut is opened by its
// location.
std::string whyNotRun(const AttachedBoard& board, const std::vector<AttachedBoard>& boards)
{
    if (board.serialNumber.empty())
        return "not run: the board has no serial number to open it by";
    const auto sharing = std::count_if(boards.begin(), boards.end(),
                                       [&](const AttachedBoard& b) { return b.serialNumber == board.serialNumber; });
    return sharing > 1 && !mayBeCut(board.serialNumber) ? "not run: another board has the same serial number" : "";
}

void endRun(BoardRun& board, std::string result, int exitCode)
{
    board.over = true;
    board.result = std::move(result);
    board.exitCode = exitCode;
}

std::string resultOf(int exitCode)
{
    switch (static_cast<ExitStatus>(exitCode)) {
    case ExitStatus::kSuccess:
        return "OK";
    case ExitStatus::kFailure:
        return "failed";
    case ExitStatus::kNoFile:
        return "no file";
    case ExitStatus::kDoneHigh:
        return "DONE high";
    case ExitStatus::kDoneLow:
        return "DONE low";
    }
    return "exit code " + std::to_string(exitCode);
}

// Of a regular file; nothing for anything else.
std::optional<fs::file_time_type> lastChange(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return std::nullopt;
    const fs::file_time_type time = fs::last_write_time(path, error);
    return error ? std::nullopt : std::optional(time);
}

// The first of the board's files that its run did not write; empty when it wrote them all.
std::string missingOutput(const BoardRun& board)
{
    for (std::size_t i = 0; i < board.outputs.size(); ++i) {
        const std::optional<fs::file_time_type> now = lastChange(board.outputs[i].path);
        if (!now || now == board.outputTimes[i])
            return board.outputs[i].path.string();
    }
    return {};
}

void noteEnd(BoardRun& board, const platform::ProgramEnd& end, std::uint64_t nowUs)
{
    board.runUs = nowUs - board.startUs;
    board.output->finish();
    board.errors->finish();
    if (board.timedOut)
        endRun(board, "timed out: ended after " + std::to_string(kBoardRunLimitMs / 60000) + " minutes", kFailure);
    else if (end.signal != 0)
        endRun(board, "ended by signal " + std::to_string(end.signal), kFailure);
    else if (const std::string missing = missingOutput(board); !missing.empty() && end.exitCode != kFailure)
        endRun(board, "failed: " + missing + " was not written", kFailure);
    else
        endRun(board, resultOf(end.exitCode), end.exitCode);
}

void startRun(BoardRun& board, const AttachedBoard& attached, const AllBoards& run, std::ostream& out,
              std::ostream& err, std::mutex& lock)
{
    board.output = std::make_unique<PrefixedLines>("[" + board.serialNumber + "] ", out, lock);
    board.errors = std::make_unique<PrefixedLines>("[" + board.serialNumber + "] ", err, lock);
    std::string why;
    board.startUs = run.clock.nowUs();
    for (const OutputFile& output : board.outputs)
        board.outputTimes.push_back(lastChange(output.path));
    board.program = run.start(
        paramsFor(run.commandLine, attached),
        [lines = board.output.get()](std::string_view piece) { lines->add(piece); },
        [lines = board.errors.get()](std::string_view piece) { lines->add(piece); }, why);
    if (!board.program)
        endRun(board, "not started: " + why, kFailure);
}

// Looks at every process in turn until all have ended; one that outlives the limit is ended. A
// stop signal is said once, between the boards' lines; the processes are waited for all the same.
void waitForAll(std::vector<BoardRun>& boards, const AllBoards& run, std::ostream& err, std::mutex& lock)
{
    platform::Clock& clock = run.clock;
    bool stopSaid = false;
    for (;;) {
        if (const int signal = run.stopSignal(); signal != 0 && !stopSaid) {
            const std::lock_guard<std::mutex> guard(lock);
            err << "TZN_RMQ417: --all: " << platform::stopSignalName(signal)
                << ": waiting for the boards' processes to end" << std::endl;
            stopSaid = true;
        }
        bool running = false;
        for (BoardRun& board : boards) {
            if (board.over)
                continue;
            if (const auto end = board.program->poll()) {
                noteEnd(board, *end, clock.nowUs());
                continue;
            }
            running = true;
            if (!board.timedOut && clock.nowUs() - board.startUs >= kBoardRunLimitMs * 1000) {
                board.timedOut = true;
                board.program->kill();
            }
        }
        if (!running)
            return;
        clock.sleepMs(kPollMs);
    }
}

struct ExitCodes {
    std::optional<int> common; // the code that more boards ended with than any other
    bool agree = false;        // every board ended with it
};

ExitCodes exitCodesOf(const std::vector<BoardRun>& boards)
{
    std::map<int, int> counts;
    for (const BoardRun& board : boards)
        ++counts[board.exitCode];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const bool shared = std::count_if(counts.begin(), counts.end(),
                                      [&](const auto& count) { return count.second == most->second; }) > 1;
    return {shared ? std::nullopt : std::optional(most->first), counts.size() == 1};
}

std::string seconds(std::optional<std::uint64_t> us)
{
    if (!us)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(*us) / 1e6);
    return text;
}

std::string padded(std::string text, std::size_t width)
{
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

// Marks the boards whose code is not the most common one; where no code is, every board. The
// closing line gives the run's exit code and why.
void printTable(std::ostream& out, const std::vector<BoardRun>& boards, const std::string& actions,
                const ExitCodes& codes, int stopSignal)
{
    std::size_t serialWidth = std::string_view("serial").size();
    std::size_t resultWidth = std::string_view("result").size();
    std::size_t timeWidth = std::string_view("time").size();
    for (const BoardRun& board : boards) {
        serialWidth = std::max(serialWidth, board.serialNumber.size());
        resultWidth = std::max(resultWidth, board.result.size());
        timeWidth = std::max(timeWidth, seconds(board.runUs).size());
    }
    const std::size_t actionsWidth = std::max(actions.size(), std::string_view("actions").size());
    const auto row = [&](const std::string& serial, const std::string& actionsText, const std::string& result,
                         const std::string& exitCode, const std::string& time, std::string_view note) {
        std::string line = padded(serial, serialWidth) + "  " + padded(actionsText, actionsWidth) + "  " +
                           padded(result, resultWidth) + "  " + padded(exitCode, 9) + "  " + padded(time, timeWidth);
        line += note.empty() ? "" : "  " + std::string(note);
        out << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
    };
    out << '\n';
    row("serial", "actions", "result", "exit code", "time", "");
    for (const BoardRun& board : boards)
        row(board.serialNumber, actions, board.result, std::to_string(board.exitCode), seconds(board.runUs),
            !codes.agree && board.exitCode != codes.common ? "differs" : "");
    if (stopSignal != 0)
        out << "exit code -1: stopped by " << platform::stopSignalName(stopSignal) << '\n';
    else if (codes.agree)
        out << "exit code " << *codes.common << ": the same on all " << boards.size() << " boards\n";
    else if (codes.common)
        out << "exit code -1: the boards differ; most ended with " << *codes.common << '\n';
    else
        out << "exit code -1: the boards differ; no exit code is the most common\n";
    out.flush();
}

} // namespace

int runOnAllBoards(const AllBoards& run, std::ostream& out, std::ostream& err)
{
    const std::string description = portDescriptionOf(run.commandLine).value_or(std::string(kDefaultPortDescription));
    std::vector<AttachedBoard> matching;
    for (const AttachedBoard& board : run.attached.value_or(std::vector<AttachedBoard>{})) {
        if (board.description == description)
            matching.push_back(board);
    }
    if (const std::string why = whyNoBoards(run, description, matching); !why.empty()) {
        err << "TZN_RMQ417: " << why << '\n';
        run.nothingRan(why);
        return kFailure;
    }

    std::vector<BoardRun> boards(matching.size());
    std::vector<OutputFile> outputs;
    for (std::size_t i = 0; i < matching.size(); ++i) {
        boards[i].serialNumber = matching[i].serialNumber;
        boards[i].outputs = boardOutputs(run.commandLine, boards[i].serialNumber, run.startFolder);
        if (whyNotRun(matching[i], matching).empty())
            outputs.insert(outputs.end(), boards[i].outputs.begin(), boards[i].outputs.end());
    }
    // Before any board starts: two boards whose files would take one name would leave one file.
    if (const std::string problem = outputsProblem(outputs); !problem.empty()) {
        err << "TZN_RMQ417: --all: " << problem << ": nothing runs\n";
        run.nothingRan("--all: " + problem);
        return kFailure;
    }

    std::mutex lock;
    for (std::size_t i = 0; i < matching.size(); ++i) {
        BoardRun& board = boards[i];
        // A board whose process has not started when a stop signal comes is not started at all.
        if (const std::string why = whyNotRun(matching[i], matching); !why.empty())
            endRun(board, why, kFailure);
        else if (const int signal = run.stopSignal(); signal != 0)
            endRun(board, "not started: stopped by " + platform::stopSignalName(signal), kFailure);
        else
            startRun(board, matching[i], run, out, err, lock);
    }
    waitForAll(boards, run, err, lock);

    const ExitCodes codes = exitCodesOf(boards);
    const int stopSignal = run.stopSignal();
    printTable(out, boards, joined(actionsOf(run.commandLine), " "), codes, stopSignal);
    return codes.agree && stopSignal == 0 ? *codes.common : kFailure;
}

int runOnAllBoards(const CommandLine& commandLine, d2xx::D2xx& driver, platform::Clock& clock, std::ostream& out,
                   std::ostream& err, std::function<void(std::string_view reason)> nothingRan)
{
    // Every process of a board runs without a window.
    platform::setEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
    const std::filesystem::path self = platform::programPath();
    const StartConfigurator start = [self](const std::vector<std::string>& params, platform::OutputSink output,
                                           platform::OutputSink errors, std::string& why) {
        return platform::startWithPipes(self, params, std::move(output), std::move(errors), why);
    };
    return runOnAllBoards(
        AllBoards{commandLine, listAttachedBoards(driver), start, clock, platform::stopSignal, std::move(nothingRan)},
        out, err);
}

} // namespace rmq417
