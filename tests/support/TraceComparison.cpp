// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "support/TraceComparison.h"

#include <algorithm>
#include <sstream>

namespace testsupport {

namespace {
// How many agreeing accesses are kept before the parting, and how many from each run after it.
constexpr std::size_t kBefore = 3, kAfter = 4;

// Where two runs part: the index, a few agreeing accesses before it, what
// each run did from there, and how many accesses each made.
struct Parting {
  std::size_t at;
  std::vector<sim::Access> before, reference, other;
  std::size_t referenceSize, otherSize;
};

std::string Describe(const Parting &p, const std::string &otherName, const std::string &referenceName) {
  // The name's first word, cut to six letters.
  const auto label = [](const std::string &name) {
    // Takes the name's first word, at most six characters, padded to seven so the lines align with
    // "both   ": "host build" gives "host   ", and a name with no space, such as "Image", gives
    // "Image  ".
    std::string text = name.substr(0, std::min<std::size_t>(6, name.find(' ')));
    text.resize(7, ' ');
    return text;
  };
  std::ostringstream text;
  text << otherName << " trace parts from the " << referenceName << "'s at access " << p.at << " ("
       << referenceName << " made " << p.referenceSize << ", " << otherName << " " << p.otherSize << "):\n";
  for (const sim::Access &a : p.before) text << "    both   " << sim::Describe(a) << "\n";
  const auto show = [&](const std::string &name, const std::vector<sim::Access> &accesses) {
    if (accesses.empty()) text << "    " << label(name) << "(nothing more)\n";
    for (const sim::Access &a : accesses) text << "    " << label(name) << sim::Describe(a) << "\n";
  };
  show(referenceName, p.reference);
  show(otherName, p.other);
  return text.str();
}

// Clamps `to` to the trace length and returns an empty slice when `from` is not below it.
std::vector<sim::Access> Slice(const std::vector<sim::Access> &trace, std::size_t from, std::size_t to) {
  to = std::min(to, trace.size());
  return from < to ? std::vector<sim::Access>(trace.begin() + from, trace.begin() + to)
                   : std::vector<sim::Access>{};
}
}  // namespace

// `at` is the first index where the traces differ, or the shorter length when one is a prefix of
// the other. For a of 10 and b of 8 agreeing accesses, at is 8, `before` is a[5..8), the reference
// shows a[8..10) and the other shows "(nothing more)".
std::string TraceDivergence(const std::vector<sim::Access> &a, const std::vector<sim::Access> &b,
                            const std::string &otherName, const std::string &referenceName) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at < common && a[at] == b[at]) ++at;
  if (at == common && a.size() == b.size()) return {};
  const Parting parting{at,
                        Slice(a, at > kBefore ? at - kBefore : 0, at),
                        Slice(a, at, at + kAfter),
                        Slice(b, at, at + kAfter),
                        a.size(),
                        b.size()};
  return Describe(parting, otherName, referenceName);
}

StreamedTraceComparison::StreamedTraceComparison(Source other, std::string otherName,
                                                 std::string referenceName)
    : other_(std::move(other)), otherName_(std::move(otherName)), referenceName_(std::move(referenceName)) {}

const sim::Access *StreamedTraceComparison::NextOther() {
  const sim::Access *next = other_();
  if (next != nullptr) ++otherRead_;
  return next;
}

// After the parting, only the first kAfter reference accesses are kept, but compared_ keeps
// counting so the final report gives the reference run's full length.
void StreamedTraceComparison::Compare(const sim::Access &access) {
  ++compared_;
  if (parted_) {
    if (referenceAfter_.size() < kAfter) referenceAfter_.push_back(access);
    return;
  }
  const sim::Access *other = NextOther();
  if (other != nullptr && *other == access) {
    before_.push_back(access);
    if (before_.size() > kBefore) before_.pop_front();
    return;
  }
  parted_ = true;
  // compared_ has already counted this access, so its index is one less.
  at_ = compared_ - 1;
  referenceAfter_.push_back(access);
  if (other != nullptr) otherAfter_.push_back(*other);
}

// Must be called once the reference run has ended. If no parting was seen, one further access from
// the other run places the parting at compared_. The loop then drains the other source so
// otherRead_ is its full length.
std::string StreamedTraceComparison::Divergence() {
  if (!parted_) {
    // The reference run ended: the runs agree unless the other went on.
    const sim::Access *other = NextOther();
    if (other == nullptr) return {};
    parted_ = true;
    at_ = compared_;
    otherAfter_.push_back(*other);
  }
  while (const sim::Access *other = NextOther()) {
    if (otherAfter_.size() < kAfter) otherAfter_.push_back(*other);
  }
  const Parting parting{at_,
                        {before_.begin(), before_.end()},
                        referenceAfter_,
                        otherAfter_,
                        compared_,
                        otherRead_};
  return Describe(parting, otherName_, referenceName_);
}

StreamedTraceComparison::Source AccessesOf(const std::vector<sim::Access> &trace) {
  // Holds `trace` by reference, so the vector must outlive the source and stay unchanged while it
  // is read.
  return [&trace, next = std::size_t{0}]() mutable -> const sim::Access * {
    return next < trace.size() ? &trace[next++] : nullptr;
  };
}

}  // namespace testsupport
