// SPDX-License-Identifier: BSD-2-Clause-Patent
// The server's --serve options: which functions it serves, each on which of
// the sockets it inherited from the launcher.
#pragma once

#include <string>
#include <vector>

#include "board/Board.h"
#include "board/BoardCase.h"

namespace board {

// Adds one `--serve DEV.FN=FD` (or `DEV.FN` alone, where no socket is served)
// to what the earlier ones gave. Returns why it is bad usage, for a person,
// or nothing when it is taken: FD is a descriptor number (decimal digits, no
// sign, within int), and neither a function nor a descriptor is given twice:
// two functions on one socket would take each other's messages.
std::string AddServeOption(const std::string &value, std::vector<FunctionPlace> &places,
                           std::vector<ServedSocket> &sockets);

}  // namespace board
