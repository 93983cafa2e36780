// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/Waveform.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "runner/Text.h"
#include "sim/I2cBoard.h"
#include "sim/I2cController.h"

namespace runner {
namespace {

using sim::Picoseconds;

// Idle bus shown before the first change and after the last, so that a viewer
// shows the levels the transfer starts from and ends in.
constexpr Picoseconds kMargin = 10 * sim::kMicrosecond;

// Fast mode as the I2C-bus specification bounds it: SCL at most 400 kHz, each
// low period at least 1.3 us and each high period at least 0.6 us. A bus
// outside them is one its targets need not follow.
constexpr Picoseconds kFastModePeriod = 2500 * sim::kNanosecond;
constexpr Picoseconds kFastModeLow = 1300 * sim::kNanosecond;
constexpr Picoseconds kFastModeHigh = 600 * sim::kNanosecond;

// What of the fast-mode bounds the programmed clock breaks, or nothing.
std::string BeyondFastMode(Picoseconds high, Picoseconds low) {
  // Each broken bound is appended, the first after ": " and the rest after ", ". A high of 600 ns
  // and a low of 1300 ns give a 1.9 us period, so the result is ": past fast mode's 400 kHz"
  // alone. An empty result means the clock met all three bounds.
  std::string beyond;
  const auto add = [&beyond](const char *text) { beyond += (beyond.empty() ? ": " : ", ") + std::string(text); };
  if (high + low < kFastModePeriod) add("past fast mode's 400 kHz");
  if (low < kFastModeLow) add("low shorter than fast mode's 1.3 us");
  if (high < kFastModeHigh) add("high shorter than fast mode's 0.6 us");
  return beyond;
}

// One VCD signal: its one-character identifier code and the name a viewer shows.
struct Signal {
  char id;
  const char *name;
};
// The order here is the index order of Levels (scl, sda, then the four controller bits), which
// Changes fills by position.
constexpr std::array<Signal, 6> kSignals = {{
    {'C', "scl"},
    {'D', "sda"},
    {'R', "in_reset"},
    {'E', "ic_enable"},
    {'S', "ic_enable_status"},
    {'A', "activity"},
}};
using Levels = std::array<bool, kSignals.size()>;

struct Change {
  Picoseconds time;
  Levels levels;
};

// Both records merged into one series of all the levels, in time order.
std::vector<Change> Changes(const sim::I2cBusRecord &record) {
  // Both lines idle high and every controller bit clear: the levels assumed before the first
  // record entry, and the same set I2cVcd starts from.
  Levels now = {true, true, false, false, false, false};
  std::vector<Change> changes;
  const auto &lines = record.Lines();
  const auto &controller = record.ControllerLevels();
  std::size_t l = 0, c = 0;
  // A two-way merge of the two records, which relies on each being in time order already.
  while (l < lines.size() || c < controller.size()) {
    // On equal times the line entry is taken first, so a controller entry at the same time lands
    // after it.
    const bool takeLine =
        c == controller.size() || (l < lines.size() && lines[l].time <= controller[c].time);
    const Picoseconds time = takeLine ? lines[l].time : controller[c].time;
    if (takeLine) {
      now[0] = lines[l].scl;
      now[1] = lines[l].sda;
      ++l;
    } else {
      now[2] = controller[c].inReset;
      now[3] = controller[c].enable;
      now[4] = controller[c].enableStatus;
      now[5] = controller[c].activity;
      ++c;
    }
    // Entries that share a time collapse into one change holding the levels after all of them, so
    // a viewer never sees two values at one timestamp. A change may repeat the previous levels
    // where an entry altered nothing.
    if (!changes.empty() && changes.back().time == time) {
      changes.back().levels = now;
    } else {
      changes.push_back({time, now});
    }
  }
  return changes;
}

// Tries 1 ns, then 100 ps, then 10 ps. Changes at 1,000 ps and 1,500 ps fail 1 ns but all divide
// by 100 ps, so 100 ps is chosen; 1 ps is used when none fits. With no changes at all, all_of
// holds and 1 ns is returned.
Picoseconds Timescale(const std::vector<Change> &changes) {
  for (Picoseconds unit : {sim::kNanosecond, sim::kNanosecond / 10, sim::kNanosecond / 100}) {
    if (std::all_of(changes.begin(), changes.end(), [unit](const Change &c) { return c.time % unit == 0; })) {
      return unit;
    }
  }
  return 1;
}

// The map walks lengths in ascending order and only a strictly greater count replaces the best, so
// a tie goes to the shortest length; an empty map gives 0.
Picoseconds MostCommon(const std::map<Picoseconds, unsigned> &counts) {
  Picoseconds best = 0;
  unsigned seen = 0;
  for (const auto &[length, count] : counts) {
    if (count > seen) {
      best = length;
      seen = count;
    }
  }
  return best;
}

}  // namespace

std::string I2cVcd(const sim::I2cBusRecord &record, const std::string &comment) {
  const std::vector<Change> changes = Changes(record);
  const Picoseconds first = changes.empty() ? 0 : changes.front().time;
  const Picoseconds last = changes.empty() ? 0 : changes.back().time;
  const Picoseconds unit = Timescale(changes);
  // Whole nanoseconds, so that the window's ends never make the timescale
  // finer.
  Picoseconds start = first > kMargin ? first - kMargin : 0;
  // Rounding start down and stop up to whole nanoseconds keeps both divisible by every candidate
  // unit, so stamp divides them exactly.
  start -= start % sim::kNanosecond;
  // Rounds up: a last change at 20,500 ps plus the margin is 10,020,500 ps, and the window stops
  // at 10,021,000 ps.
  const Picoseconds stop = (last + kMargin + sim::kNanosecond - 1) / sim::kNanosecond * sim::kNanosecond;

  std::string vcd;
  vcd += "$comment " + comment + " $end\n";
  vcd += "$version hidprobe-sim $end\n";
  // Only 1 ns is written in nanoseconds; a finer unit goes out as a count of picoseconds, such as
  // "$timescale 100 ps $end".
  vcd += unit == sim::kNanosecond ? "$timescale 1 ns $end\n"
                                  : Format("$timescale %llu ps $end\n", static_cast<unsigned long long>(unit));
  vcd += "$scope module i2c $end\n";
  for (const Signal &s : kSignals) vcd += Format("$var wire 1 %c %s $end\n", s.id, s.name);
  vcd += "$upscope $end\n$enddefinitions $end\n";

  // Timestamps are in units of the timescale, so at 100 ps a time of 1,500 ps is written as #15.
  const auto stamp = [&](Picoseconds time) {
    vcd += Format("#%llu\n", static_cast<unsigned long long>(time / unit));
  };
  Levels now = {true, true, false, false, false, false};
  std::size_t next = 0;
  // Changes at or before the window's start are folded into the initial levels rather than
  // stamped, since $dumpvars already shows them at start; a change at time 0 when start is 0 is
  // one such.
  for (; next < changes.size() && changes[next].time <= start; ++next) now = changes[next].levels;
  stamp(start);
  vcd += "$dumpvars\n";
  // $dumpvars gives every signal's value, including those the record never changes.
  for (std::size_t i = 0; i < kSignals.size(); ++i) vcd += Format("%d%c\n", now[i] ? 1 : 0, kSignals[i].id);
  vcd += "$end\n";
  // Only signals whose level differs from the last one written are emitted; a change that repeats
  // all levels leaves just a bare timestamp.
  for (; next < changes.size(); ++next) {
    stamp(changes[next].time);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (changes[next].levels[i] != now[i]) vcd += Format("%d%c\n", changes[next].levels[i] ? 1 : 0, kSignals[i].id);
    }
    now = changes[next].levels;
  }
  // The final timestamp extends the view to the margin after the last change, with no value change
  // at it.
  stamp(stop);
  return vcd;
}

BusTiming MeasureBus(const sim::I2cBusRecord &record) {
  BusTiming timing;
  sim::I2cControllerLevels was{};
  for (const sim::I2cControllerLevels &level : record.ControllerLevels()) {
    // A rising IC_ENABLE opens a new transfer, and each later controller entry is credited to the
    // last one opened; entries before the first rise are ignored.
    if (level.enable && !was.enable) {
      TransferTiming transfer;
      transfer.enabled = level.time;
      timing.transfers.push_back(transfer);
    } else if (!timing.transfers.empty()) {
      TransferTiming &t = timing.transfers.back();
      // Entering reset clears IC_ENABLE too, but that is no write of it.
      if (!level.enable && was.enable && !level.inReset) t.disabled = level.time;
      // Only the first entry into reset and the first fall of IC_ENABLE_STATUS in a transfer are
      // kept; later ones do not overwrite them.
      if (level.inReset && !was.inReset && !t.reset) t.reset = level.time;
      if (!level.enableStatus && was.enableStatus && !t.statusCleared) t.statusCleared = level.time;
    }
    was = level;
  }

  // Counts of SCL period lengths, keyed by length in picoseconds.
  std::map<Picoseconds, unsigned> highs, lows;
  const auto &lines = record.Lines();
  // The lines start idle high, as in Changes. Since sclSince starts at 0, the first high period
  // counted includes any idle time before the first fall, which the most-common count leaves out
  // unless it recurs.
  bool scl = true, sda = true;
  Picoseconds sclSince = 0;
  bool sclPulsed = false;  // a fall seen, so the next rise closes a low period
  for (const sim::I2cLines &l : lines) {
    // SDA moving while SCL stays high across the entry is a START when SDA falls and a STOP when
    // it rises.
    if (scl && l.scl && sda != l.sda) {
      // A START or STOP belongs to the transfer whose enabling write came
      // last before it.
      TransferTiming *owner = nullptr;
      // Transfers are in enabling order, so the last one enabled at or before the line change
      // wins; a START or STOP before any enabling write has no owner and is dropped.
      for (TransferTiming &t : timing.transfers) {
        if (t.enabled <= l.time) owner = &t;
      }
      if (owner != nullptr) {
        // Entering reset lets go of both lines at once: no STOP the
        // controller sent.
        const bool letGo = owner->reset == l.time;
        // The first START is kept, but each STOP overwrites the one before, so the last STOP is
        // kept.
        if (!l.sda && !owner->start) owner->start = l.time;
        if (l.sda && !letGo) owner->stop = l.time;
        if (l.sda && letGo) owner->letGoInReset = true;
      }
    }
    // At an SCL edge the time since the previous edge closes a period: a high one on a fall, a low
    // one on a rise. A fall at 5,000 ns after a rise at 4,400 ns counts one 600 ns high.
    if (scl != l.scl) {
      if (scl) {
        ++highs[l.time - sclSince];
        sclPulsed = true;
      } else if (sclPulsed) {
        ++lows[l.time - sclSince];
      }
      sclSince = l.time;
    }
    scl = l.scl;
    sda = l.sda;
  }
  timing.sclHigh = MostCommon(highs);
  timing.sclLow = MostCommon(lows);
  return timing;
}

std::vector<std::string> DescribeBusTiming(unsigned controller, const BusTiming &timing) {
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < timing.transfers.size(); ++k) {
    const TransferTiming &t = timing.transfers[k];
    // Transfers are numbered from 1 only when the bus had more than one.
    const std::string bus = timing.transfers.size() == 1
                                ? Format("bus %u", controller)
                                : Format("bus %u, transfer %zu", controller, k + 1);
    std::string wave;
    // A STOP counts only when it comes strictly after the first START; otherwise one of the other
    // wordings applies.
    if (t.start && t.stop && *t.stop > *t.start) {
      wave = Duration(*t.stop - *t.start) + " from the first START to STOP";
    } else if (t.start && t.letGoInReset) {
      wave = "START at " + Duration(*t.start) + ", no STOP: the lines were let go in reset " +
             Duration(*t.reset - *t.start) + " later";
    } else if (t.start) {
      wave = "START at " + Duration(*t.start) + ", no STOP after it";
    } else {
      wave = "no START";
    }
    // The frequency comes from the most common high plus low, and 1e9 over picoseconds gives kHz:
    // 600 ns high and 1,300 ns low give 1e9 / 1,900,000 = 526.316 kHz.
    if (timing.sclHigh != 0 && timing.sclLow != 0) {
      wave += Format("; SCL %.3f kHz (high %s, low %s)",
                     1e9 / static_cast<double>(timing.sclHigh + timing.sclLow),
                     Duration(timing.sclHigh).c_str(), Duration(timing.sclLow).c_str()) +
              BeyondFastMode(timing.sclHigh, timing.sclLow);
    }
    lines.push_back(Format("waveform       %s: ", bus.c_str()) + wave);

    std::string driver;
    // The split into lead-in, bus time and tail is given only when START and STOP both fall
    // between the enabling and the clearing write.
    if (t.disabled && t.start && t.stop && *t.start >= t.enabled && *t.disabled >= *t.stop) {
      // The enabled time holds the bus time: say what lies around it.
      driver = Duration(*t.disabled - t.enabled) +
               " from the write of IC_ENABLE = 1 to the write clearing it: " +
               Duration(*t.start - t.enabled) + " to START, the bus time, " +
               Duration(*t.disabled - *t.stop) + " from STOP";
    } else if (t.disabled) {
      driver = Duration(*t.disabled - t.enabled) +
               " from the write of IC_ENABLE = 1 to the write clearing it";
    } else {
      driver = "IC_ENABLE = 1 written at " + Duration(t.enabled) + ", never cleared by a write";
    }
    // The status and reset delays are measured from the clearing write, or from the enabling write
    // when no clearing write was made.
    const Picoseconds after = t.disabled.value_or(t.enabled);
    // A status fall at the very time of reset means reset cleared it, not the controller after the
    // clearing write.
    if (t.statusCleared && t.statusCleared == t.reset) {
      driver +=
          "; IC_ENABLE_STATUS clear only in reset, " + Duration(*t.reset - after) + " after that";
    } else if (t.statusCleared) {
      driver += "; IC_ENABLE_STATUS clear " + Duration(*t.statusCleared - after) + " after that";
    } else if (t.reset) {
      driver += "; into reset " + Duration(*t.reset - after) + " after that";
    }
    lines.push_back(Format("driver         %s: ", bus.c_str()) + driver);
  }
  return lines;
}

// Sync brings the model's record up to the platform's clock before any caller reads it.
sim::I2cController *SyncedController(const sim::Platform &platform, unsigned index) {
  sim::I2cController *controller = sim::ControllerModel(platform, index);
  if (controller != nullptr) controller->Sync();
  return controller;
}

std::optional<unsigned> FirstControllerEnabled(const sim::Platform &platform) {
  std::optional<unsigned> first;
  Picoseconds when = 0;
  // Controller indices 0 to 7 are walked; those the board lacks are skipped.
  for (unsigned index = 0; index < 8; ++index) {
    const sim::I2cController *controller = SyncedController(platform, index);
    if (controller == nullptr) continue;
    // Only each controller's first enabling level is compared, because of the break below. The
    // earliest one across controllers wins, and a tie keeps the lower index, since only a strictly
    // earlier time replaces it.
    for (const sim::I2cControllerLevels &level : controller->record().ControllerLevels()) {
      if (!level.enable) continue;
      if (!first || level.time < when) {
        first = index;
        when = level.time;
      }
      break;
    }
  }
  return first;
}

// A controller that was never enabled measures no transfers, so it adds no lines.
std::vector<std::string> DescribeBusTimings(const sim::Platform &platform) {
  std::vector<std::string> lines;
  for (unsigned index = 0; index < 8; ++index) {
    const sim::I2cController *controller = SyncedController(platform, index);
    if (controller == nullptr) continue;
    for (const std::string &line : DescribeBusTiming(index, MeasureBus(controller->record()))) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace runner
