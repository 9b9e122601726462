// How long the programs take with large profile files: the uninstaller's product list read at
// start, and one save of the configurator's seven settings. Both should grow with the file's
// size, not with the number of keys times the size.
#include "platform/profile.h"
#include "uninstaller/product_list.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

double secondsOf(auto work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// About megabytes of comment lines around the keys that are looked up.
void writeLargeFile(const fs::path& path, std::size_t megabytes, const std::string& keys)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string filler = "; a line that is no key of any section, kept as it is by every save\n";
    const std::size_t lines = megabytes * 1024 * 1024 / filler.size();
    for (std::size_t i = 0; i < lines / 2; ++i)
        out << filler;
    out << keys;
    for (std::size_t i = 0; i < lines / 2; ++i)
        out << filler;
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("rmq417-bench-profile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("Profile files of n MB: uninstaller start (product list read), configurator save (7 keys)\n");
    for (const std::size_t megabytes : {1U, 3U, 10U}) {
        const fs::path list = dir / "setting_en.ini";
        writeLargeFile(list, megabytes, "[KSVVORNIXSET]\nVERSION=1.0\nNAME_JEB1=J1\nVID_JEB1=0403\nPID_JEB1=6014\n");
        const double start = secondsOf([&] {
            const auto file = platform::ProfileDocument::load(list);
            const auto products = uninstaller::readProductList(*file, "Select the model");
            if (products.count != 2)
                std::printf("unexpected product count %d\n", products.count);
        });

        const fs::path settings = dir / "TZN_RMQ417_setting.ini";
        writeLargeFile(settings, megabytes, "[Command]\nDir:=/old\n");
        const double save = secondsOf([&] {
            auto doc = platform::ProfileDocument::load(settings);
            doc->writeBool("Option", "Save Setting (ini file)", true);
            doc->writeString("Command", "Dir:", "/new");
            doc->writeString("Command", "File:", "design.bit");
            doc->writeBool("Option", "Use default port description", true);
            doc->writeBool("Option", "Save Setting (ini file)", true);
            doc->writeBool("Option", "Show System Message", false);
            doc->writeInteger("DEBUG", "Config ROM Status Check Loop:", 100);
            doc->save(settings);
        });
        std::printf("%3zu MB: start %.3f s, save %.3f s\n", megabytes, start, save);
    }
    fs::remove_all(dir);
    return 0;
}
