#pragma once
// The Option tab's channel list as FTDI_PortList fills it: the entries' texts, and for each
// board entry its description and which board it stands for.
#include "configurator/host.h"

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct FakePortList final : rmq417::PortListTarget {
    void clearList() override
    {
        items.clear();
        descriptions.clear();
        boards.clear();
        text.clear();
        ++clears;
    }
    void setListText(std::string_view value) override { text = value; }
    void addEntry(std::string_view value) override { items.emplace_back(value); }
    void addBoard(std::string_view value, std::string_view description, const rmq417::BoardId& board) override
    {
        items.emplace_back(value);
        descriptions.emplace_back(description);
        boards.push_back(board);
    }

    std::string text = "stale text";
    std::vector<std::string> items{"stale item"};
    std::vector<std::string> descriptions; // of the board entries
    std::vector<rmq417::BoardId> boards;
    int clears = 0;
};

} // namespace testing_support
