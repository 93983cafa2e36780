// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/ServeOption.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace board {

namespace {

// A descriptor number as the launcher writes it: decimal digits only, no
// larger than the int a descriptor is.
std::optional<int> ParseDescriptor(const std::string &text) {
  // Digits only, so a sign, a space or an empty text is refused.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  long long value = 0;
  for (const char digit : text) {
    value = value * 10 + (digit - '0');
    // The check runs after each digit, so the value never exceeds INT_MAX * 10 + 9 and fits a long
    // long. For example, "2147483648" is refused.
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

std::string AddServeOption(const std::string &value, std::vector<FunctionPlace> &places,
                           std::vector<ServedSocket> &sockets) {
  // Without '=' the whole value is the place, and no socket is served.
  const std::size_t equals = value.find('=');
  const std::optional<FunctionPlace> place = ParsePlace(value.substr(0, equals));
  const std::optional<int> fd =
      equals == std::string::npos ? std::nullopt : ParseDescriptor(value.substr(equals + 1));
  // A bad place is always refused. An '=' followed by an empty or bad descriptor, as in "15.1=",
  // is refused too.
  if (!place || (equals != std::string::npos && !fd)) {
    return "--serve takes DEV.FN=FD, such as 15.1=3, with FD a descriptor number, not \"" + value + "\"";
  }
  if (std::find(places.begin(), places.end(), *place) != places.end()) {
    return "--serve gives " + PlaceName(*place) + " twice";
  }
  if (fd) {
    const auto other = std::find_if(sockets.begin(), sockets.end(),
                                    [&fd](const ServedSocket &socket) { return socket.fd == *fd; });
    if (other != sockets.end()) {
      return "--serve gives descriptor " + std::to_string(*fd) + " to both " + PlaceName(other->place) +
             " and " + PlaceName(*place);
    }
    sockets.push_back({*place, *fd});
  }
  // Nothing is added until every check has passed, so a refused option leaves both lists as they
  // were.
  places.push_back(*place);
  // An empty text means the option was taken.
  return "";
}

}  // namespace board
