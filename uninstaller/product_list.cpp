#include "uninstaller/product_list.h"

namespace uninstaller {

namespace {

constexpr std::string_view kSection = "KSVVORNIXSET";
constexpr int kTextLines = 32;
constexpr std::string_view kTextEnd = "END";

// One family of product keys, read from number 1 up to its highest number. The all-products
// family is read twice: at most two entries at the head of the list, three at its foot.
struct Pass {
    std::string_view family;
    int highest;
};
constexpr Pass kPasses[] = {{"ALL", 2}, {"JEB", 32}, {"QOR", 32}, {"RMQ", 32}, {"PLW", 32}, {"VUD", 32}, {"ALL", 3}};

std::string read(const platform::ProfileDocument& file, std::string_view prefix, std::string_view family, int n)
{
    const std::string key = std::string(prefix) + std::string(family) + std::to_string(n);
    return file.readString(kSection, key, "");
}

void readPass(const platform::ProfileDocument& file, const Pass& pass, ProductList& list)
{
    for (int n = 1; n <= pass.highest; ++n) {
        std::string name = read(file, "NAME_", pass.family, n);
        if (name.empty())
            return;
        if (static_cast<std::size_t>(list.count) == list.table.size()) {
            ++list.leftOut;
            continue;
        }
        ProductEntry& entry = list.table[static_cast<std::size_t>(list.count++)];
        entry.Name = std::move(name);
        entry.Vid = read(file, "VID_", pass.family, n);
        entry.Pid = read(file, "PID_", pass.family, n);
    }
}

// Lines prefix1 .. prefix32 up to a line "END"; an absent key is an empty line.
std::vector<std::string> readText(const platform::ProfileDocument& file, std::string_view prefix)
{
    std::vector<std::string> lines;
    for (int n = 1; n <= kTextLines; ++n) {
        std::string line = read(file, prefix, "", n);
        if (line == kTextEnd)
            break;
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

ProductList readProductList(const platform::ProfileDocument& file, const std::string& prompt)
{
    ProductList list;
    list.table[0] = {prompt, std::string(kPromptId), std::string(kPromptId)};
    list.count = 1;
    list.version = file.readString(kSection, "VERSION", "");
    for (const Pass& pass : kPasses)
        readPass(file, pass, list);
    list.guide = readText(file, "SETUMEI");
    list.confirmation = readText(file, "KAKUNIN");
    return list;
}

} // namespace uninstaller
