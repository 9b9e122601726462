// TZN_RMQ417: the RMQ-417 board configurator.
#include "configurator/cli/all_boards.h"
#include "configurator/cli/board_list.h"
#include "configurator/cli/command_line.h"
#include "configurator/cli/run_report.h"
#include "configurator/window/main_window.h"
#include "d2xx/backend.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/os_record.h"
#include "platform/paths.h"
#include "platform/settings_location.h"
#include "platform/system.h"
#include "widgets/dialogs.h"
#include "widgets/offscreen.h"
#include "widgets/qt_text.h"
#include "widgets/translation.h"
#include "widgets/unattended.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr int kStartFailed = rmq417::code(rmq417::ExitStatus::kFailure);
constexpr const char* kSettingsFolderName = "rmq417";

QtMessageHandler qtDefaultHandler = nullptr;
rmq417::RunReport* startingReport = nullptr; // the run's report while the program starts
bool windowStarted = false;
bool toolkitMessagesShown = false; // --verbose

// A run that ends before its actions, or instead of them, still leaves its report.
void reportFailedStart(rmq417::RunReport* report, std::string_view reason)
{
    if (report == nullptr || report->written())
        return;
    report->recorder().runFailed(reason);
    if (const std::optional<std::string> problem = report->write(kStartFailed, ""))
        std::cerr << "TZN_RMQ417: " << *problem << std::endl;
}

// Standard error carries the program's own lines: Qt's warnings (such as "QStandardPaths:
// XDG_RUNTIME_DIR not set" in a session without login) only with --verbose. Until the window
// exists, a fatal Qt message (no platform plugin, a display that cannot be reached) ends the
// program as a failed start instead of aborting it.
void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && !windowStarted) {
        std::cerr << "TZN_RMQ417: " << utf8(message) << std::endl;
        reportFailedStart(startingReport, utf8(message));
        std::_Exit(kStartFailed);
    }
    if (type == QtFatalMsg || toolkitMessagesShown)
        qtDefaultHandler(type, context, message);
}

// A report is not written where something else is, nor where another output of the run or the
// design file goes: what is there stays as it was.
bool reportMayBeWritten(const rmq417::CommandLine& commandLine, const std::filesystem::path& path,
                        const std::filesystem::path& fileFolder)
{
    std::error_code unknown;
    const std::vector<rmq417::OutputFile> outputs =
        rmq417::outputFilesOf(commandLine, std::filesystem::current_path(unknown));
    const auto named = std::count_if(outputs.begin(), outputs.end(), [&](const rmq417::OutputFile& output) {
        return platform::sameFile(output.path, path);
    });
    const std::optional<std::filesystem::path> designFile = rmq417::designFileOf(commandLine, fileFolder);
    return rmq417::reportPathProblem(path).empty() && named == 1 &&
           !(designFile && platform::sameFile(*designFile, path));
}

// --report with a value that can take a report; the first pass of the run names any other.
std::optional<rmq417::RunReport> startReport(const rmq417::CommandLine& commandLine, platform::Clock& clock,
                                             const std::filesystem::path& fileFolder)
{
    const std::optional<std::string>& path = commandLine.extensions.reportPath;
    if (!path || path->empty() || !reportMayBeWritten(commandLine, platform::pathFromUtf8(*path), fileFolder))
        return std::nullopt;
    std::optional<rmq417::RunReport> report(std::in_place, platform::pathFromUtf8(*path), clock,
                                            std::chrono::system_clock::now());
    rmq417::RunRecord& record = report->recorder().record();
    const platform::OsRecord os = platform::currentOsRecord();
    record.osName = os.name;
    record.osMachine = os.machine;
    record.osSummary = os.summary;
    record.parameters = commandLine.params;
    record.driver = d2xx::driverNameFromEnvironment();
    return report;
}

// The log's echo and the progress line for people: both left out with --quiet, the progress
// line also where standard error is no terminal.
rmq417::ConsoleKind consoleKind(const rmq417::CommandLine& commandLine)
{
    const bool quiet = commandLine.extensions.quiet;
    return {.echo = !quiet,
            .progress = !quiet && platform::isTerminal(platform::StdStream::kError),
            .echoToTerminal = platform::isTerminal(platform::StdStream::kOutput)};
}

} // namespace

int main(int argc, char** argv)
{
    platform::useParentConsole();
    platform::writeConsolesAsUtf16();
    // Taken before Qt removes the parameters it knows ("-style", "-reverse", ...) from argv.
    const rmq417::CommandLine commandLine = rmq417::parseCommandLine(platform::programParameters(argc, argv));
    // From here on SIGINT and SIGTERM end the run as a failure with its reason and report, and
    // release the board once it is open; with --all they leave this process waiting for the
    // boards' processes, whose lines it carries. --list is no run: a signal ends it at once.
    if (!commandLine.extensions.list)
        platform::catchStopSignals();
    const std::filesystem::path programFolder = platform::programFolder();
    const platform::SettingsLocation settings = TForm1::settingsIn(
        programFolder, platform::userSettingsFolder(kSettingsFolderName), platform::isInstalledCopy(programFolder));
    if (commandLine.extensions.help) {
        rmq417::printUsage(std::cout, settings.writePath());
        return rmq417::code(rmq417::ExitStatus::kSuccess);
    }
    if (commandLine.extensions.version) {
        rmq417::printVersion(std::cout);
        return rmq417::code(rmq417::ExitStatus::kSuccess);
    }
    rmq417::reportIgnored(std::cerr, commandLine);

    platform::Clock& clock = platform::systemClock();
    // --list is no run: it keeps no report.
    std::optional<rmq417::RunReport> report =
        commandLine.extensions.list ? std::nullopt : startReport(commandLine, clock, TForm1::fileFolderOf(settings));
    if (!commandLine.problem.empty()) {
        std::cerr << "TZN_RMQ417: " << commandLine.problem << ": nothing runs" << std::endl;
        reportFailedStart(report ? &*report : nullptr, commandLine.problem);
        return kStartFailed;
    }
    const d2xx::DriverChoice choice = d2xx::createDriverFromEnvironment(clock);
    if (!choice.driver) {
        std::cerr << "TZN_RMQ417: " << choice.error << '\n';
        reportFailedStart(report ? &*report : nullptr, choice.error);
        return kStartFailed;
    }

    if (commandLine.extensions.list)
        return rmq417::listBoards(*choice.driver, std::cout, std::cerr);
    if (commandLine.extensions.all)
        return rmq417::runOnAllBoards(
            commandLine, *choice.driver, clock, std::cout, std::cerr,
            [&](std::string_view reason) { reportFailedStart(report ? &*report : nullptr, reason); });

    widgets::useOffscreenWithoutDisplay();
    startingReport = report ? &*report : nullptr;
    toolkitMessagesShown = commandLine.extensions.verbose;
    qtDefaultHandler = qInstallMessageHandler(handleQtMessage);
    QApplication app(argc, argv);
    widgets::loadQtTranslation(platform::userDefaultLcid());
    QApplication::setApplicationName(QStringLiteral("TZN_RMQ417"));
    widgets::RunDialogs run;
    widgets::Dialogs& dialogs = run.dialogs();
    try {
        ConfiguratorServices services{dialogs, *choice.driver, clock, settings, commandLine};
        services.unattended = run.unattended();
        services.console = consoleKind(commandLine);
        services.report = startingReport;
        TForm1 form(std::move(services));
        form.show();
        windowStarted = true;
        QApplication::exec();
        return form.ExitCode();
    } catch (const std::exception& error) {
        widgets::showException(dialogs, nullptr, error);
        reportFailedStart(startingReport, error.what());
    } catch (...) {
        widgets::showException(dialogs, nullptr, std::runtime_error(""));
        reportFailedStart(startingReport, "the program ended by an unknown error");
    }
    return kStartFailed;
}
