#pragma once
// The product list of the uninstaller's settings file: products with the USB identifiers the
// uninstall tool gets, the version text of the window caption and the two guide texts.
#include "platform/profile.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

// Vid and Pid are handed to the uninstall tool as they stand; they are never parsed.
struct ProductEntry {
    std::string Name;
    std::string Vid;
    std::string Pid;
};

inline constexpr std::size_t kProductTableSize = 128;
using ProductArray = std::array<ProductEntry, kProductTableSize>;

// The Pid (and Vid) of the prompt entry; an entry with this Pid cannot be run.
inline constexpr std::string_view kPromptId = "---";
// The Pid of an entry that stands for every product of the list.
inline constexpr std::string_view kAllProductsPid = "ALL";

struct ProductList {
    std::string version;
    ProductArray table; // entry 0 is the prompt
    int count = 0;      // used entries, the prompt included
    int leftOut = 0;    // products named in the file that the table had no room for
    std::vector<std::string> guide;
    std::vector<std::string> confirmation;
};

// Reads the whole list from the file read once; the prompt entry is (prompt, "---", "---").
ProductList readProductList(const platform::ProfileDocument& file, const std::string& prompt);

} // namespace uninstaller
