/*
 * Prints the attached boards as tab-separated rows on one stream and problems on the other, and
 * reports success only when there was at least one row.
 */
#include "configurator/cli/board_list.h"

#include "configurator/cli/exit_status.h"
#include "configurator/ftdi/ftdi.h"
#include "platform/text.h"

#include <ostream>

namespace rmq417 {

int listBoards(d2xx::D2xx& driver, std::ostream& out, std::ostream& err)
{
    const auto boards = listAttachedBoards(driver);
    // No value means that the listing failed; an empty list is a separate case, handled after the
    // loop with its own message.
    if (!boards) {
        err << "TZN_RMQ417: the driver cannot list the attached boards\n";
        return code(ExitStatus::kFailure);
    }
    for (std::size_t i = 0; i < boards->size(); ++i) {
        const AttachedBoard& board = (*boards)[i];
        out << i << '\t' << board.description << '\t' << board.serialNumber << "\t0x" << platform::hex(board.type)
            << "\t0x" << platform::hex(board.location) << '\n';
    }
    out.flush();
    if (boards->empty()) {
        err << "TZN_RMQ417: no board is attached\n";
        return code(ExitStatus::kFailure);
    }
    return code(ExitStatus::kSuccess);
}

} // namespace rmq417
