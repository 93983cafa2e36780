#include "board/AccessLog.h"

namespace board {

void AccessLog::Access(const sim::Access &access) {
  if (out_ == nullptr) return;
  std::fprintf(out_, "%s\n", sim::Describe(access).c_str());
}

void AccessLog::Event(sim::Picoseconds at, const std::string &text) {
  if (out_ == nullptr) return;
  std::fprintf(out_, "# %-50s @ %.3fus\n", text.c_str(), static_cast<double>(at) / sim::kMicrosecond);
}

}  // namespace board
