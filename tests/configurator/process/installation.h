#pragma once
// The built configurator copied into a folder of its own with its own simulated board, so that
// independent runs go side by side. Compiled into the process tests, which define the paths of
// the built programs (RMQ417_CONFIGURATOR, RMQ417_SIM_TOOL, RMQ417_LSAN_SUPPRESSIONS, and for runs
// over USB RMQ417_USB_SIM_PRELOAD).
#include "platform/profile.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace process_testing {

inline constexpr std::chrono::seconds kRunLimit{60}; // generous for the sanitizer build on a busy machine

#ifndef _WIN32
inline constexpr uid_t kNobody = 65534;

// What runs a program as another user: setpriv for root; empty for any other user, who runs
// programs as itself only; nothing for root without setpriv.
inline std::optional<std::filesystem::path> userSwitch()
{
    if (geteuid() != 0)
        return std::filesystem::path();
    for (const char* tool : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (std::filesystem::exists(tool))
            return std::filesystem::path(tool);
    return std::nullopt;
}

// The program and arguments that run program as the user id through the switch, or as this
// process's user where the switch is empty.
inline std::pair<std::filesystem::path, std::vector<std::string>> commandAs(const std::filesystem::path& userSwitch,
                                                                            uid_t id,
                                                                            const std::filesystem::path& program,
                                                                            std::vector<std::string> args)
{
    if (userSwitch.empty())
        return {program, std::move(args)};
    const std::string user = std::to_string(id);
    args.insert(args.begin(), {"--reuid=" + user, "--regid=" + user, "--clear-groups", "--", program.string()});
    return {userSwitch, std::move(args)};
}
#endif

#ifndef _WIN32
// What stands at a path (a link and its target's name, a file and its bytes, or the kind of
// anything else), to see that a run left it exactly as it was.
inline std::string kindAt(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "nothing";
    if (S_ISLNK(info.st_mode))
        return "link to " + std::filesystem::read_symlink(path).string();
    if (S_ISREG(info.st_mode)) {
        std::ifstream file(path, std::ios::binary);
        return "file " + std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return "mode " + std::to_string(info.st_mode & S_IFMT) + " rdev " + std::to_string(info.st_rdev);
}
#endif

// The settings file that a usage names: after its label, on the label's line or, when too long
// for it, on the next.
inline std::string settingsFileOfUsage(const std::string& usage)
{
    constexpr std::string_view kLabel = "Settings file:";
    const std::size_t label = usage.rfind(kLabel);
    if (label == std::string::npos)
        return "<no settings file>";
    const std::size_t start = usage.find_first_not_of(" \n", label + kLabel.size());
    const std::size_t end = usage.find('\n', start);
    return start == std::string::npos ? std::string() : usage.substr(start, end - start);
}

// The program in bin/ of a fresh folder, with its board's state folder in sim/ and a working
// folder elsewhere/ that is not the program's.
class Installation {
public:
    Installation()
    {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(elsewhere());
        // A hard link is a copy of its own for the program (its folder is the link's), at no cost.
        std::error_code error;
        std::filesystem::create_hard_link(RMQ417_CONFIGURATOR, program(), error);
        if (error)
            std::filesystem::copy_file(RMQ417_CONFIGURATOR, program());
        sim({"status"});
    }

    std::filesystem::path bin() const { return dir_ / "bin"; }
    // TZN_RMQ417 in bin/ (TZN_RMQ417.exe on Windows).
    std::filesystem::path program() const { return bin() / std::filesystem::path(RMQ417_CONFIGURATOR).filename(); }
    std::filesystem::path elsewhere() const { return dir_ / "elsewhere"; }
    std::filesystem::path simDir() const { return dir_ / "sim"; }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, const Output& output = {}) const
    {
        return std::make_unique<ChildProcess>(program(), args, elsewhere(), environment("sim"), output);
    }
#ifdef RMQ417_USB_SIM_PRELOAD
    // The same on the libftdi driver, with the USB stand-in (RMQ417_USB_SIM_PRELOAD) preloaded.
    std::unique_ptr<ChildProcess> startOverUsb(const std::vector<std::string>& args) const
    {
        auto env = environment("libftdi");
        env["LD_PRELOAD"] = RMQ417_USB_SIM_PRELOAD;
        return std::make_unique<ChildProcess>(program(), args, elsewhere(), env);
    }
#endif
    // Runs to the end: the exit status as a shell sees it and the output.
    std::pair<int, std::string> run(const std::vector<std::string>& args) const
    {
        auto child = start(args);
        const int status = child->wait(kRunLimit);
        return {status, child->output()};
    }

    std::string sim(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all{"--dir", simDir().string()};
        all.insert(all.end(), args.begin(), args.end());
        ChildProcess tool(RMQ417_SIM_TOOL, all, dir_.path());
        EXPECT_EQ(tool.wait(kRunLimit), 0) << tool.output();
        return tool.output();
    }
    void bitstream(const std::filesystem::path& file) const
    {
        sim({"make-bitstream", file.string()});
    }
    // Board k counts from 1, as rmq417-sim does.
    bool fpgaDone(int board = 1) const
    {
        return sim({"--board", std::to_string(board), "status"}).find("done=1") != std::string::npos;
    }
    std::string flashStart(std::size_t count, int board = 1) const
    {
        const std::string name = board == 1 ? "flash.bin" : "flash-" + std::to_string(board) + ".bin";
        std::ifstream flash(simDir() / name, std::ios::binary);
        std::string bytes(count, '\0');
        flash.read(bytes.data(), static_cast<std::streamsize>(count));
        return bytes;
    }
    std::string setting(std::string_view section, std::string_view key) const
    {
        return platform::ProfileFile(bin() / "TZN_RMQ417_setting.ini").readString(section, key, "<missing>");
    }
    std::filesystem::path writeFile(std::string_view name, std::string_view bytes) const
    {
        return dir_.write(name, bytes);
    }
    std::string readFile(std::string_view name) const
    {
        std::ifstream file(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    void writeSettings(std::string_view text) const
    {
        writeFile("bin/TZN_RMQ417_setting.ini", text);
    }

    // The user's folders are the installation's own, so that no file of the user who runs the
    // tests (an installed copy's settings) can change a result.
    std::filesystem::path home() const
    {
        return dir_ / "home";
    }
    std::map<std::string, std::string> environment(const std::string& driver) const
    {
        return {{"RMQ417_DRIVER", driver},
                {"RMQ417_SIM_DIR", simDir().string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"LSAN_OPTIONS", "suppressions=" RMQ417_LSAN_SUPPRESSIONS},
                {"HOME", home().string()},
                {"XDG_CONFIG_HOME", (home() / ".config").string()},
                {"XDG_STATE_HOME", (home() / ".local" / "state").string()},
                {"APPDATA", (home() / "AppData" / "Roaming").string()},
                {"LOCALAPPDATA", (home() / "AppData" / "Local").string()}};
    }

private:
    testing_support::TempDir dir_;
};

} // namespace process_testing
