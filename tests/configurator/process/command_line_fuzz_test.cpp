// A bounded fuzzer of the configurator's command line: random parameter lists that mix legacy and
// long options, their values, and outputs that are FIFOs, links, folders, devices (as root, made
// with mknod in a private folder) and one file named twice. Each run is the sanitizer build's
// program on a simulated board. Reported: a crash or sanitizer report, a hang, a non-regular file
// that was replaced, and a run that ends with a success code without doing what was asked.
//   RMQ417_CLI_FUZZ_RUNS  how many runs (default 16, what CI runs)
//   RMQ417_FUZZ_SEED      the first seed (default 1); a failure names the seed of its run
#include "tests/configurator/process/installation.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process_testing::ChildProcess;
using process_testing::Installation;
using process_testing::kindAt;

namespace {

constexpr std::chrono::seconds kHangLimit{45};
constexpr std::size_t kSideBySide = 8;

std::uint64_t setting(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// The files in a run's output folder that no run may replace, and what each is.
const std::vector<std::string> kSpecial{"fifo", "link", "target", "folder", "null"};

void makeOutputFolder(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::ofstream(folder / "target") << "target";
    fs::create_symlink("target", folder / "link");
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
}

// One random parameter list and what it asks for.
struct Draw {
    std::vector<std::string> params;
    std::vector<std::string> outputs; // paths (below the current folder) that --report and --read name
    bool mistyped = false;            // an unknown long option, or a value given to one that takes none
};

class Drawer {
public:
    explicit Drawer(std::uint64_t seed) : random_(seed) {}

    Draw draw()
    {
        Draw d;
        const std::size_t count = pick(1, 8);
        for (std::size_t i = 0; i < count; ++i)
            addOne(d);
        // An option without its value is drawn only last: before another option it would take
        // that one as its value, and the draw would no longer say what the run was asked for.
        if (pick(0, 7) == 0)
            d.params.push_back(anyCase(oneOf(std::vector<std::string>{"-F", "-D", "-G", "--length", "--report"})));
        return d;
    }

private:
    std::size_t pick(std::size_t low, std::size_t high)
    {
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }
    template <typename T>
    const T& oneOf(const std::vector<T>& items)
    {
        return items[pick(0, items.size() - 1)];
    }
    // Options match in any case: some are drawn in another.
    std::string anyCase(std::string word)
    {
        for (char& c : word)
            if (pick(0, 3) == 0)
                c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
        return word;
    }

    std::string value()
    {
        static const std::vector<std::string> kValues{"good.bit", "missing.bit", "0",   "1", "abc", "-0x80000000",
                                                      "0x10",     "ä.bit",       "x y", "",  "-R",  "--quiet"};
        return oneOf(kValues);
    }
    std::string output()
    {
        static const std::vector<std::string> kOutputs{
            "out/fifo",     "out/link",    "out/folder",    "out/null",
            "out/new.bin",  "out/dup.bin", "out/./dup.bin", "out/folder/../dup.bin",
            "nowhere/x.bin"};
        return oneOf(kOutputs);
    }

    void addOne(Draw& d)
    {
        static const std::vector<std::string> kActions{"-A", "-C", "-P", "-R", "-E", "-N", "-DEBUG", "--verify-only"};
        static const std::vector<std::string> kFlags{"--quiet", "--verbose", "--skip-unchanged"};
        static const std::vector<std::string> kMistyped{"--reprot", "--quiet=1", "--", "--lenght", "-X"};
        switch (pick(0, 9)) {
        case 0:
        case 1:
            d.params.push_back(anyCase(oneOf(kActions)));
            return;
        case 2:
            d.params.push_back(anyCase(oneOf(std::vector<std::string>{"-F", "-D", "--serial", "--location"})));
            d.params.push_back(pick(0, 1) == 0 ? "good.bit" : value());
            return;
        case 3:
            d.params.push_back(anyCase("-G"));
            d.params.push_back(oneOf(std::vector<std::string>{"0", "1", "abc", ""}));
            return;
        case 4:
            d.params.push_back(anyCase(oneOf(kFlags)));
            return;
        case 5:
        case 6: {
            const std::string option = anyCase(pick(0, 1) == 0 ? "--report" : "--read");
            const std::string path = output();
            d.outputs.push_back(path);
            if (pick(0, 1) == 0) {
                d.params.push_back(option + "=" + path);
            } else {
                d.params.push_back(option);
                d.params.push_back(path);
            }
            return;
        }
        case 7:
            d.params.push_back(anyCase("--length"));
            d.params.push_back(oneOf(std::vector<std::string>{"16", "0", "-0x80000000", "0xFFFFFFFF", "2147483648"}));
            return;
        case 8:
            d.params.push_back(oneOf(kMistyped));
            d.mistyped = d.params.back().starts_with("--") && d.params.back().size() > 2;
            return;
        default:
            d.params.push_back(value());
            return;
        }
    }

    std::mt19937_64 random_;
};

std::string shown(const std::vector<std::string>& params)
{
    std::string text;
    for (const std::string& param : params)
        text += " '" + param + "'";
    return text;
}

struct Slot {
    std::unique_ptr<Installation> board;
    std::unique_ptr<ChildProcess> run;
    Draw draw;
    std::uint64_t seed = 0;
    std::map<std::string, std::string> before;
};

// What a finished run must show: no sanitizer report, an end in time, every special file as it
// was, and a success code only where the run did what it was asked.
void check(const Slot& slot, int status)
{
    const std::string& output = slot.run->output();
    const fs::path cwd = slot.board->elsewhere();
    SCOPED_TRACE("seed " + std::to_string(slot.seed) + ":" + shown(slot.draw.params));
    EXPECT_NE(status, -1) << "hang\n" << output;
    EXPECT_THAT(status, testing::AnyOf(0, 1, 2, 254, 255)) << "not one of the program's exit codes (a signal?)\n"
                                                           << output;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(output.find(report), std::string::npos) << output;
    for (const std::string& name : kSpecial)
        EXPECT_EQ(kindAt(cwd / "out" / name), slot.before.at(name)) << name << " was replaced\n" << output;
    const bool success = status == 0 || status == 1 || status == 2;
    if (!success)
        return;
    EXPECT_FALSE(slot.draw.mistyped) << "a mistyped option was let through\n" << output;
    EXPECT_EQ(output.find("nothing runs"), std::string::npos) << output;
    for (const std::string& path : slot.draw.outputs)
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cwd / path))) << path << " was not written\n" << output;
}

TEST(CommandLineFuzz, NoCrashNoHangNothingReplacedNoFalseSuccess)
{
    const std::uint64_t runs = setting("RMQ417_CLI_FUZZ_RUNS", 16);
    const std::uint64_t firstSeed = setting("RMQ417_FUZZ_SEED", 1);
    std::vector<Slot> slots(kSideBySide);
    for (Slot& slot : slots) {
        slot.board = std::make_unique<Installation>();
        slot.board->bitstream(slot.board->bin() / "good.bit");
    }
    for (std::uint64_t next = 0; next < runs;) {
        std::size_t started = 0;
        for (; started < slots.size() && next < runs; ++started, ++next) {
            Slot& slot = slots[started];
            slot.seed = firstSeed + next;
            slot.draw = Drawer(slot.seed).draw();
            makeOutputFolder(slot.board->elsewhere() / "out");
            fs::remove_all(slot.board->elsewhere() / "nowhere");
            for (const std::string& name : kSpecial)
                slot.before[name] = kindAt(slot.board->elsewhere() / "out" / name);
            slot.run = slot.board->start(slot.draw.params);
        }
        for (std::size_t i = 0; i < started; ++i)
            check(slots[i], slots[i].run->wait(kHangLimit));
    }
}

} // namespace
