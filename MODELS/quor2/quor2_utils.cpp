/*
 * Reads and checks the model's configuration and command line, and supplies the timing, text and
 * number-reading helpers the model uses, along with its statistics report. A Config starts from
 * the defaults that config.h declares through QUOR_KEY and computes its derived timings. An
 * IniReader collects raw KEY=value text from a file and then from overrides. Its load converts
 * every key by its type, reports line notes as warnings or as errors, derives the keys left unset
 * and runs ValidationErrors. ParseCommandLine separates options from the file name and the
 * overrides, and LoadConfiguration passes them through one IniReader in that order. StatsKeeper
 * sizes its per-vault and per-link tables from the Config and writes the report to standard output
 * and, if asked, to a file.
 */
#include "quor2_utils.h"

#include "quor2_energy.h"
#include "quor2_messages.h"
#include "quor2_offered_load.h"
#include "quor2_trace_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

namespace Orvane::Internal::QUOR2 {

using sc_core::SC_NS;
using sc_core::SC_PS;

// ---------------------------------------------------------------------------
// Config

namespace {
#define QUOR_NS(v) sc_time((v), SC_NS)

// The bracketed type label that PrintKey writes before each key; overload resolution on the
// field's own type picks it.
const char* TypeName(const sc_time&) { return "sc_time"; }
const char* TypeName(const unsigned&) { return "unsigned"; }
const char* TypeName(const bool&) { return "bool"; }
const char* TypeName(const std::string&) { return "string"; }
const char* TypeName(const float&) { return "float"; }

// Bools print as 1 or 0 rather than true or false; times use sc_time's own stream format, unit
// included.
void PrintValue(std::ostream& os, const sc_time& v) { os << v; }
void PrintValue(std::ostream& os, unsigned v) { os << v; }
void PrintValue(std::ostream& os, bool v) { os << (v ? 1 : 0); }
void PrintValue(std::ostream& os, const std::string& v) { os << v; }
void PrintValue(std::ostream& os, float v) { os << v; }

// A time multiplied by a count, rounded to the nearest tick.
sc_time Times(const sc_time& t, double n) { return t * n; }
} // namespace

// psScaleFactor is the number of kernel ticks in one ps. A 1 fs resolution gives 1000 and a 1 ps
// resolution gives 1. A resolution coarser than 1 ps gives a ratio below 1, which truncates to 0.
// Each QUOR_KEY entry then initialises its field to its default.
Config::Config()
    : psScaleFactor(static_cast<unsigned>(static_cast<double>(sc_time(1, SC_PS).value()) /
                                          static_cast<double>(sc_core::sc_get_time_resolution().value())))
#define QUOR_KEY(type, name, def) , name(def)
#include "config.h"
#undef QUOR_KEY
{
  // The predicate keeps no key, so every derived key is computed from the defaults it depends on.
  Derive([](const std::string&) { return false; });

// Every known key gets an entry with count 0. hasOption tests only for presence, and markUpdated
// raises the count, which PrintKey shows as "[*]".
#define QUOR_KEY(type, name, def) optionMap[#name] = 0;
#include "config.h"
#undef QUOR_KEY

  // A zero factor means the resolution is coarser than 1 ps; delayUntilNextPeriod divides by this
  // factor, so the run stops here.
  if (psScaleFactor == 0) {
    std::cerr << "Your time resolution of " << sc_core::sc_get_time_resolution()
              << " is below the required 1ps time resolution\n";
    AbortRun();
  }
}

// Each derived key with the keys it is computed from. load uses the list to mark a derived key as
// set when any of its inputs was set, and walks it in this order.
const std::vector<Config::DerivedKey>& Config::DerivedKeys() {
  static const std::vector<DerivedKey> keys = {
      {"BUFFER_PRIORITY_TIME", {"CORE_CLK"}},
      {"BUFFER_PRIORITY_WAIT", {"CORE_CLK"}},
      {"DRAM_tCK", {"UI"}},
      {"BL", {"UI"}},
      {"tCMD", {"DRAM_tCK"}},
      {"tRC", {"tRAS", "tRP"}},
      {"tCCD", {"DRAM_tCK"}},
      {"tCCDRP", {"DRAM_tCK"}},
      {"tCCDWP", {"DRAM_tCK"}},
      {"RD_TO_WR_SAME", {"tAA", "BL", "tRTW", "tWL"}},
      {"RD_TO_WR_DIFF", {"tAA", "BL", "tRTW2D", "tWL"}},
      {"WR_TO_RD_SAME", {"tWL", "BL", "tWTR", "UI"}},
      {"WR_TO_RD_DIFF", {"tWL", "BL", "tWTR2D", "tAA"}}};
  return keys;
}

// In the order of DerivedKeys, so a key is computed after the keys it uses.
void Config::Derive(const std::function<bool(const std::string&)>& keep) {
  // keep returns true for a key the input set, so that value stays as read. For example, with
  // CORE_CLK at 1 ns and BUFFER_PRIORITY_TIME unset, the latter becomes 256 ns.
  if (!keep("BUFFER_PRIORITY_TIME")) BUFFER_PRIORITY_TIME = Times(CORE_CLK, 256);
  if (!keep("BUFFER_PRIORITY_WAIT")) BUFFER_PRIORITY_WAIT = Times(CORE_CLK, 64);
  // DRAM_tCK comes before tCMD, tCCD, tCCDRP and tCCDWP, which use it. With UI at 0.5 ns: DRAM_tCK
  // is 1 ns, tCMD is 1 ns, tCCD is 4 ns, tCCDRP is 8 ns and tCCDWP is 6 ns.
  if (!keep("DRAM_tCK")) DRAM_tCK = Times(UI, 2);
  if (!keep("BL")) BL = Times(UI, 8);
  if (!keep("tCMD")) tCMD = DRAM_tCK;
  // tRAS and tRP are not derived, so tRC always follows their configured or default values.
  if (!keep("tRC")) tRC = tRAS + tRP;
  if (!keep("tCCD")) tCCD = Times(DRAM_tCK, 4);
  if (!keep("tCCDRP")) tCCDRP = Times(DRAM_tCK, 8);
  if (!keep("tCCDWP")) tCCDWP = Times(DRAM_tCK, 6);
  // A turnaround that would come out negative means no wait at all: 0.
  auto sum = [](std::initializer_list<sc_time> plus, const sc_time& minus) {
    // sc_time holds an unsigned tick count, so the sum is compared with the subtrahend before
    // subtracting rather than after.
    sc_time total = sc_core::SC_ZERO_TIME;
    for (const auto& t : plus) total += t;
    // Example: plus values of 10, 4 and 1 ns against a minus of 20 ns give 15 < 20, so the result
    // is 0 and not a wrapped-around huge time.
    return total >= minus ? total - minus : sc_core::SC_ZERO_TIME;
  };
  // Read-to-write turnarounds are tAA + BL + the turnaround gap - tWL. For example, tAA 12, BL 4,
  // tRTW 2 and tWL 8 ns give 10 ns.
  if (!keep("RD_TO_WR_SAME")) RD_TO_WR_SAME = sum({tAA, BL, tRTW}, tWL);
  if (!keep("RD_TO_WR_DIFF")) RD_TO_WR_DIFF = sum({tAA, BL, tRTW2D}, tWL);
  // The two write-to-read turnarounds subtract different terms: UI for the same case and tAA for
  // the different case.
  if (!keep("WR_TO_RD_SAME")) WR_TO_RD_SAME = sum({tWL, BL, tWTR}, UI);
  if (!keep("WR_TO_RD_DIFF")) WR_TO_RD_DIFF = sum({tWL, BL, tWTR2D}, tAA);
}

namespace {
// A key counts as updated once markUpdated has raised its count above 0. With onlyNonDefault, keys
// never updated are skipped. A line reads, for example, "[*] [unsigned]: 'NUM_LINKS'=4".
template <typename T>
void PrintKey(std::ostream& os, const OptionMap& optionMap, const char* key, const T& value,
              bool onlyNonDefault) {
  const auto it = optionMap.find(key);
  const bool updated = it != optionMap.end() && it->second > 0;
  if (onlyNonDefault && !updated) return;
  os << (updated ? "[*] " : "") << "[" << TypeName(value) << "]: '" << key << "'=";
  PrintValue(os, value);
  os << "\n";
}
} // namespace

// Keys declared with QUOR_QUIET_KEY are listed only once updated, whatever onlyNonDefault says.
void Config::print(std::ostream& os, bool onlyNonDefault) const {
#define QUOR_KEY(type, name, def) PrintKey(os, optionMap, #name, name, onlyNonDefault);
#define QUOR_QUIET_KEY(type, name, def) PrintKey(os, optionMap, #name, name, true);
#include "config.h"
#undef QUOR_QUIET_KEY
#undef QUOR_KEY
}

// Presence only: every key in config.h is present from construction, whether or not the input set
// it.
bool Config::hasOption(const std::string& key) const { return optionMap.count(key) > 0; }

// An unknown key changes nothing. Each call on a known key raises its count by one more.
void Config::markUpdated(const std::string& key) {
  auto it = optionMap.find(key);
  if (it != optionMap.end()) ++it->second;
}

// The offset of t within the period is subtracted from the whole period, so a time on a boundary
// gets a full period, not 0. The tick count is turned into ps by whole division by psScaleFactor,
// which drops any part below 1 ps. At 1 ps resolution with a 1000 ps period: t = 2300 gives 700
// ps, and t = 2000 gives 1000 ps.
sc_time Config::delayUntilNextPeriod(const sc_time& t, const sc_time& period) const {
  const uint64_t r = period.value() - TimeRemainder(t.value(), period.value());
  return sc_time(static_cast<double>(r / psScaleFactor), SC_PS);
}

// Time 0 lies on the boundary of every period.
bool Config::isOnPeriodBoundary(const sc_time& t, const sc_time& period) const {
  return TimeRemainder(t.value(), period.value()) == 0;
}

bool Config::isOnClockCycleBoundary(const sc_time& t) const {
  return isOnPeriodBoundary(t, CORE_CLK);
}

sc_time Config::delayUntilNextClock(const sc_time& t) const {
  return delayUntilNextPeriod(t, CORE_CLK);
}

// ---------------------------------------------------------------------------
// Link timing

sc_time LinkFlitPeriod(unsigned flitSize, unsigned width, float linkSpeed) {
  // UI per flit is the flit's bits over the lanes, and a UI lasts 1 / linkSpeed ns at linkSpeed
  // Gbps. A 16-byte flit on 16 lanes at 15 Gbps takes 8 UI, about 0.533 ns; on 8 lanes it takes 16
  // UI, about 1.067 ns. The product is formed in float before sc_time rounds it to ticks.
  const unsigned uiPerFlit = (flitSize * 8) / width;
  const float ns = static_cast<float>(uiPerFlit) * (1.0f / linkSpeed);
  return sc_time(ns, SC_NS);
}

sc_time LinkFlitRate(const Config& cfg, unsigned width) {
  return LinkFlitPeriod(cfg.FLIT_SIZE, width, cfg.LINK_SPEED);
}

unsigned FlitsPerCoreCycle(double ratio) {
  const double up = std::ceil(ratio);
  return static_cast<unsigned>(up - ratio > 0.95 ? std::floor(ratio) : up);
}

// The ratio is core period over flit period. A 1 ns core clock against a 0.533 ns flit gives about
// 1.875, so 2 flits.
unsigned LinkFlitsPerCycle(const Config& cfg, const sc_time& flitRate) {
  return FlitsPerCoreCycle(static_cast<double>(cfg.CORE_CLK.value()) /
                           static_cast<double>(flitRate.value()));
}

unsigned MostFlitsInACoreCycle(const sc_time& core, const sc_time& flit, const sc_time& adjusted) {
  using Wide = unsigned __int128; // three flit periods of any kernel time fit
  const Wide c = core.value(), f = flit.value();
  // Zero periods return 0 here, before the divisions and modulos below use them.
  if (c == 0 || f == 0) return 0;
  if (f > c) return 1; // arrivals are at least one flit period apart
  // Arrivals at m * period + {0, f, 2f}. A cycle starting at phase p holds
  // 3 * (c / period) of them, plus those offsets that lie in [p, p + r) on the
  // circle of one period, r = c % period. Cycles start at every multiple of
  // g = gcd(c, period); a best start is the last such multiple at or before
  // one of the offsets (moving a start later up to its first arrival loses none).
  const Wide period = 2 * f + adjusted.value();
  // period is three flit slots: two plain slots plus the adjusted one. r is what a core cycle
  // holds beyond whole periods. With c = 1000, f = 533 and adjusted = 533 ticks: period = 1599, c
  // / period = 0 and r = 1000.
  const Wide r = c % period;
  const Wide g = std::gcd(core.value(), static_cast<uint64_t>(period % c));
  const Wide offsets[3] = {0, f, 2 * f};
  unsigned best = 0;
  for (Wide o : offsets) {
    // Rounds the offset down to a multiple of g, a phase at which some core cycle can start.
    const Wide start = o / g * g;
    unsigned n = 0;
    // Counts the offsets inside [start, start + r) on the circle. period is added first so the
    // unsigned difference never goes below zero. In the example, start 0 holds offsets 0 and 533
    // but not 1066, which gives 2.
    for (Wide p : offsets) n += (p + period - start) % period < r;
    best = std::max(best, n);
  }
  // Each whole period in the cycle adds three arrivals. The example gives 3 * 0 + 2 = 2.
  return static_cast<unsigned>(3 * (c / period)) + best;
}

// At 15 Gbps the third slot of each period is taken as 1 ps longer than the flit period; at the
// other speeds all three slots are equal.
unsigned MostHostFlitsPerCoreCycle(const Config& cfg) {
  const sc_time flit = LinkFlitRate(cfg, cfg.LINK_0_WIDTH);
  const sc_time adjusted = cfg.LINK_SPEED == 15.0f ? flit + sc_time(1, sc_core::SC_PS) : flit;
  return MostFlitsInACoreCycle(cfg.CORE_CLK, flit, adjusted);
}

// Links past 3 use LINK_3_WIDTH; link 5, for example, reads LINK_3_WIDTH.
unsigned ConfiguredLinkWidth(const Config& cfg, unsigned link) {
  const unsigned widths[4] = {cfg.LINK_0_WIDTH, cfg.LINK_1_WIDTH, cfg.LINK_2_WIDTH,
                              cfg.LINK_3_WIDTH};
  return widths[link < 4 ? link : 3];
}

// ---------------------------------------------------------------------------
// String and arithmetic helpers

double DecimalOf(float f) {
  // Prints the float with 7 significant digits and reads that text back as a double, so 0.1f
  // yields 0.1 rather than 0.100000001490116.
  char text[32];
  std::snprintf(text, sizeof(text), "%.7g", static_cast<double>(f));
  return std::strtod(text, nullptr);
}

// Examples: 8 gives 64 - clz(7) = 64 - 61 = 3; 9 gives 64 - clz(8) = 4; 0 and 1 give 0.
unsigned log2(uint64_t value) {
  // The smallest k with 2^k >= value.
  return value <= 1 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(value - 1));
}

// chars is a set, and any mix of its characters is cut from both ends. A string made only of them
// gives "".
std::string strip(std::string s, std::string chars) {
  const auto first = s.find_first_not_of(chars);
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(chars);
  return s.substr(first, last - first + 1);
}

// A run of separators counts as one. maxsplit is the largest number of pieces, 0 meaning 1, and
// the last piece takes the unsplit rest; static_cast<unsigned long>(-1) means no limit. A leading
// separator gives an empty first piece, a trailing one an empty last piece, and an empty input one
// empty piece. split("a,,b,", ",") traces as "a", then rest "b,", then "b", then an empty rest
// after a separator, giving "a", "b", "".
std::list<std::string> split(std::string s, std::string chars, unsigned long maxsplit) {
  std::list<std::string> pieces;
  const unsigned long limit = maxsplit == 0 ? 1 : maxsplit;
  std::string rest = s;
  bool foundSeparator = false;
  while (true) {
    if (rest.empty()) {
      if (foundSeparator || s.empty()) pieces.emplace_back();
      return pieces;
    }
    if (pieces.size() + 1 == limit) {
      pieces.push_back(rest);
      return pieces;
    }
    const auto pos = rest.find_first_of(chars);
    if (pos == std::string::npos) {
      pieces.push_back(rest);
      rest.clear();
      foundSeparator = false;
    } else {
      pieces.push_back(rest.substr(0, pos));
      const auto after = rest.find_first_not_of(chars, pos);
      rest = after == std::string::npos ? std::string() : rest.substr(after);
      foundSeparator = true;
    }
  }
}

// Creates only the last level of the path; a missing parent makes create_directory fail, and the
// run aborts after the message on standard output.
void confirm_directory_exists(std::string path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;
  if (!std::filesystem::create_directory(path, ec) || ec) {
    std::cout << "system command to confirm directory " << path << " exists has failed.";
    AbortRun();
  }
}

// Any character other than 0 to 9 ends the run with status 1. An empty value passes the check and
// stores 0.
void convert_uint64_t(uint64_t& var, std::string value, std::string infostring) {
  for (char c : value) {
    if (c < '0' || c > '9') {
      std::cout << "ERROR: Non-digit character found: " << infostring << " : " << value << "\n";
      ExitRun(1);
    }
  }
  uint64_t result = 0;
  for (char c : value) result = result * 10 + static_cast<uint64_t>(c - '0');
  var = result;
}

// Takes one line ended by "\n", "\r\n" or a lone "\r", leaving the terminator out. The sentry is
// built with noskipws true, so leading blanks stay in the line. "a\r\nb" yields "a", then "b",
// then false.
bool ReadTextLine(std::istream& in, std::string& line) {
  line.clear();
  std::istream::sentry ok(in, true);
  if (!ok) return false;
  std::streambuf* buf = in.rdbuf();
  while (true) {
    const int c = buf->sbumpc();
    // A last line without a terminator still returns true. failbit is set only when end of file
    // comes with nothing read, which is what ends the caller's loop.
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (line.empty()) in.setstate(std::ios::failbit);
      return !line.empty();
    }
    if (c == '\n') return true;
    if (c == '\r') {
      // A '\r' directly followed by '\n' is one line end, not two.
      if (buf->sgetc() == '\n') buf->sbumpc();
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
}

namespace {

// Where the text from start ends its line: the first '\n', or a '\r' before
// it; stop when the block holds neither.
const char* LineEnd(const char* start, const char* stop) {
  // The '\n' search bounds the '\r' search, so whichever comes first ends the line. In "ab\r\ncd"
  // the end is the '\r'.
  const auto* newline = static_cast<const char*>(
      std::memchr(start, '\n', static_cast<std::size_t>(stop - start)));
  const char* p = newline != nullptr ? newline : stop;
  if (const auto* cr = static_cast<const char*>(
          std::memchr(start, '\r', static_cast<std::size_t>(p - start))))
    p = cr;
  return p;
}

} // namespace

// Refills the whole block from the stream buffer and resets the read position to its start. It
// returns false once the stream gives no more bytes.
bool TextLines::Fill() {
  at = 0;
  filled = static_cast<std::size_t>(
      in.rdbuf()->sgetn(block.data(), static_cast<std::streamsize>(block.size())));
  return filled != 0;
}

// A line that crosses blocks is appended piece by piece: p == stop means no end in this block, so
// the loop refills and goes on. At the end of the input, only a non-empty unterminated line is
// returned.
bool TextLines::Next(std::string& line) {
  line.clear();
  while (true) {
    if (at == filled && !Fill()) return !line.empty();
    const char* start = block.data() + at;
    const char* stop = block.data() + filled;
    const char* p = LineEnd(start, stop);
    line.append(start, p);
    at = static_cast<std::size_t>(p - block.data());
    if (p == stop) continue;
    ++at;
    // A '\r' at the very end of the block needs the next block to tell whether a '\n' follows.
    // Fill resets at to 0, so block[at] is then the new block's first byte.
    if (*p == '\r' && (at != filled || Fill()) && block[at] == '\n') ++at;
    return true;
  }
}

// The fast path returns a view straight into the block, with no copy. It is taken when the line's
// end lies in the block and, for a '\r', the byte after it does too. Any other line goes through
// Next into carried. Either view lasts only until the next call, which may refill the block or
// overwrite carried.
bool TextLines::NextView(std::string_view& line) {
  if (at < filled) {
    const char* start = block.data() + at;
    const char* stop = block.data() + filled;
    const char* p = LineEnd(start, stop);
    // Whole inside the block: its end is there, and so is whatever follows a
    // '\r' (a '\n' that belongs to it or the next line's start).
    if (p != stop && (*p == '\n' || p + 1 != stop)) {
      line = std::string_view(start, static_cast<std::size_t>(p - start));
      at = static_cast<std::size_t>(p - block.data()) + 1;
      // Only reached when the byte after the '\r' lies in the block, so block[at] is in range
      // here.
      if (*p == '\r' && block[at] == '\n') ++at;
      return true;
    }
  }
  if (!Next(carried)) return false;
  line = carried;
  return true;
}

// Levenshtein distance, ignoring case, kept in one row of b.size() + 1 cells. diagonal carries the
// previous row's value at j - 1. "tcmd" against "tCMD" gives 0, and "NUM_LINK" against "NUM_LINKS"
// gives 1.
unsigned EditDistance(const std::string& a, const std::string& b) {
  std::vector<unsigned> row(b.size() + 1);
  for (unsigned j = 0; j <= b.size(); ++j) row[j] = j;
  for (unsigned i = 1; i <= a.size(); ++i) {
    unsigned diagonal = row[0];
    row[0] = i;
    for (unsigned j = 1; j <= b.size(); ++j) {
      const unsigned up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0u : 1u)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

IniLine ParseIniLine(const std::string& raw) {
  IniLine result;
  // Everything from the first ';' on is a comment and dropped.
  const std::string line = split(raw, ";", static_cast<unsigned long>(-1)).front();
  // A line with nothing but blanks before the comment returns result as constructed.
  if (strip(line, " \t").empty()) return result;
  // split merges runs of '=', so "A==1" reads as the pair A and 1, while "A=1=2" has three pieces
  // and is refused. "A=" gives A with an empty value, and "=1" an empty key.
  const auto pieces = split(line, "=", static_cast<unsigned long>(-1));
  if (pieces.size() == 1) {
    result.kind = IniLine::NoSeparator;
  } else if (pieces.size() > 2) {
    result.kind = IniLine::ManySeparators;
  } else {
    result.kind = IniLine::Pair;
    result.key = strip(pieces.front(), " \t");
    result.value = strip(pieces.back(), " \t");
  }
  return result;
}

namespace {

// The text of a number as the stream read it, and what followed it.
std::string Rest(std::istringstream& in, const std::string& raw) {
  // tellg is the position after the number when reading stopped before the end. At end of file
  // tellg gives -1, so the whole length is used instead. "1.5GHz" leaves "GHz".
  const auto pos = in.eof() ? raw.size() : static_cast<size_t>(in.tellg());
  return raw.substr(pos);
}

Conversion Note(Conversion::Status status, const std::string& note) {
  Conversion c;
  c.status = status;
  c.note = note;
  return c;
}

// Ignored tells readTyped to keep the key's current value.
Conversion NotANumber(const std::string& raw) {
  return Note(Conversion::Ignored,
              raw.empty() ? "no value, the default is kept"
                          : "'" + raw + "' is not a number, the default is kept");
}

// Numbers start, after blanks, with a digit, or a sign or point and a digit.
bool LooksNumeric(const std::string& raw) {
  // Examples: " 3" and "-.5" are accepted; "+", ".x" and "abc" are not. Only text that passes
  // reaches the stream reads below.
  size_t i = raw.find_first_not_of(" \t\r\n\v\f");
  if (i == std::string::npos) return false;
  if (raw[i] == '+' || raw[i] == '-') ++i;
  if (i < raw.size() && raw[i] == '.') ++i;
  return i < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i]));
}

// The number as the stream prints it, so a float 0.1 reads back as "0.1" in the warning.
template <typename Number>
std::string Text(Number n) {
  std::ostringstream os;
  os << n;
  return os.str();
}

// Accepted as read, or with a warning when text follows the number.
Conversion TrailingText(const std::string& readAs, const std::string& rest,
                        const std::string& hint = "") {
  // With nothing after the number there is no note. Otherwise the note reads, for example, "read
  // as 12 (the text 'x' after the number is ignored)".
  if (rest.empty()) return {};
  return Note(Conversion::Warned, "read as " + readAs + " (" + hint + "the text '" + rest +
                                      "' after the number is ignored)");
}
} // namespace

// Read by hand: blanks, then at most one sign, then digits. "12 cycles" is taken as 12 with a
// warning. "-0" is taken as 0, "-3" and "4294967296" are refused, and on refusal value is left as
// it was.
Conversion ConvertValue(const std::string& raw, unsigned& value) {
  size_t i = raw.find_first_not_of(" \t\r\n\v\f");
  if (i == std::string::npos) return NotANumber(raw);
  const bool negative = raw[i] == '-';
  if (raw[i] == '+' || raw[i] == '-') ++i;
  if (i == raw.size() || !std::isdigit(static_cast<unsigned char>(raw[i]))) return NotANumber(raw);
  uint64_t v = 0;
  bool tooLarge = false;
  for (; i < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i])); ++i) {
    v = v * 10 + static_cast<uint64_t>(raw[i] - '0');
    // Once past the maximum, v is pinned at 4294967296, so a long run of digits can never overflow
    // the 64-bit accumulator.
    if (v > 4294967295u) {
      tooLarge = true;
      v = 4294967296u;
    }
  }
  if (tooLarge)
    return Note(Conversion::Refused, "out of range for an unsigned key (0 to 4294967295)");
  if (negative && v != 0) return Note(Conversion::Refused, "negative value for an unsigned key");
  value = static_cast<unsigned>(v);
  const std::string rest = raw.substr(i);
  return TrailingText(Text(value), rest);
}

// The stream reads the float. A value beyond float range sets failbit and is refused, and value
// changes only on success.
Conversion ConvertValue(const std::string& raw, float& value) {
  if (!LooksNumeric(raw)) return NotANumber(raw);
  std::istringstream in(raw);
  float v = 0;
  in >> v;
  if (in.fail()) return Note(Conversion::Refused, "not a number that can be read (out of range?)");
  const std::string rest = Rest(in, raw);
  value = v;
  return TrailingText(Text(value), rest);
}

namespace {
// The units a time may carry, as factors to nanoseconds.
struct TimeUnit {
  const char* name;
  double ns;
};
// Each unit's size in ns; ps is 1e-3 ns.
constexpr TimeUnit kTimeUnits[] = {{"ps", 1e-3}, {"ns", 1}, {"us", 1e3}, {"ms", 1e6}};

// The unit that `rest` (the text after a number) names, alone but for blanks
// around it; none when it is empty or anything else.
const TimeUnit* UnitOf(const std::string& rest) {
  // Blanks around the unit are allowed, case is not: " ns " matches, "NS" and "n s" do not.
  const std::string word = strip(rest, " \t\r\n\v\f");
  for (const TimeUnit& u : kTimeUnits)
    if (word == u.name) return &u;
  return nullptr;
}

// Whether `x` lies on a whole number, allowing for the binary rounding of a
// decimal fraction times a unit (1.6 ns is 1600.0000000000002 ps).
bool IsWhole(double x) {
  // The allowance is 1e-6 for small values and 1e-12 of the value for large ones.
  // 1600.0000000000002 therefore counts as whole.
  return std::fabs(x - std::round(x)) <= std::max(1e-6, std::fabs(x) * 1e-12);
}
} // namespace

// Traces: "1.6ns" gives 1.6 ns, whose 1600.0000000000002 ps is whole, so it is accepted. "20us"
// gives 20000 ns. "0.5ps" is 0.5 ps and refused. "2.5" with no unit is 2.5 ns and skips the
// whole-ps check. "5 cycles" is read as 5 ns with a warning.
Conversion ConvertValue(const std::string& raw, sc_time& value) {
  if (!LooksNumeric(raw)) return NotANumber(raw);
  // Read in double precision, so long times keep all their digits.
  std::istringstream in(raw);
  double number = 0;
  in >> number;
  if (in.fail()) return Note(Conversion::Refused, "not a number that can be read (out of range?)");
  const std::string rest = Rest(in, raw);
  const TimeUnit* unit = UnitOf(rest);
  const double ns = unit ? number * unit->ns : number;
  if (ns < 0) return Note(Conversion::Refused, "negative time");
  // The kernel counts time in 64-bit ticks. Derived keys multiply a time by up
  // to 256 and the model adds delays to the current time, so a configured time
  // keeps a margin of 1024 below that limit (it still allows hours).
  if (ns * 1e-9 >= sc_core::sc_max_time().to_seconds() / 1024)
    return Note(Conversion::Refused, "longer than the kernel can count, with the model's margin");
  // A time with a unit was written to be exact: one the kernel would round is
  // refused rather than silently changed. A bare number keeps its old reading.
  if (unit && !IsWhole(ns * 1e3))
    return Note(Conversion::Refused, "not a whole number of ps, the model's time step");
  value = sc_time(ns, SC_NS);
  // With a unit, or with nothing after the number, there is no note; any other trailing text
  // reaches TrailingText.
  if (unit || rest.empty()) return {};
  return TrailingText(Text(ns) + " ns", rest, "a time is in ns unless it ends in ps, ns, us or ms; ");
}

// With a unit the time must be whole ns: "2us" gives 2000, while "1.5ns" and "500ps" are refused.
// Text without a unit takes the unsigned reading, so "100" gives 100 and "5s" gives 5 with a
// warning, as s is no unit here.
Conversion ConvertWholeNanoseconds(const std::string& raw, unsigned& value) {
  if (LooksNumeric(raw)) {
    std::istringstream in(raw);
    double number = 0;
    in >> number;
    const TimeUnit* unit = in.fail() ? nullptr : UnitOf(Rest(in, raw));
    if (unit) {
      const double ns = number * unit->ns;
      if (ns < 0) return Note(Conversion::Refused, "negative time");
      if (!IsWhole(ns)) return Note(Conversion::Refused, "not a whole number of ns");
      // The rounded count is compared, so it must fit an unsigned.
      if (std::round(ns) > 4294967295.0)
        return Note(Conversion::Refused, "out of range (0 to 4294967295 ns)");
      value = static_cast<unsigned>(std::round(ns));
      return {};
    }
  }
  // Without a unit, the count's own reading: stored files read as they did.
  return ConvertValue(raw, value);
}

// Only the four exact spellings count. Anything else, "1" and "TRUE" included, is read as false
// with a warning, and readTyped still stores that false.
Conversion ConvertValue(const std::string& raw, bool& value) {
  value = raw == "True" || raw == "true";
  if (value || raw == "False" || raw == "false") return {};
  return Note(Conversion::Warned, "'" + raw + "' read as false (only true or True mean true)");
}

// Takes the first blank-separated word. "a b" stores "a" with a warning; a blank value is ignored
// and the default kept.
Conversion ConvertValue(const std::string& raw, std::string& value) {
  std::istringstream in(raw);
  std::string word;
  if (!(in >> word)) return Note(Conversion::Ignored, "no value, the default is kept");
  value = word;
  std::string more;
  if (in >> more) return Note(Conversion::Warned, "read as '" + word + "' (one word only)");
  return {};
}

// ---------------------------------------------------------------------------
// IniReader

IniReader::IniReader(bool warnOnUnused, bool errorOnUnset)
    : warnOnUnused(warnOnUnused), errorOnUnset(errorOnUnset) {}

namespace {
// The first key in optionMap's iteration order at the smallest distance wins. Cutting the typed
// key to 64 characters bounds the cost of each comparison.
std::string ClosestKey(const Config& cfg, const std::string& key) {
  // Keys are a few dozen characters long: the head of a longer word decides the
  // suggestion as well, and the distance costs length x length per key.
  constexpr std::size_t kCompared = 64;
  const std::string head = key.substr(0, kCompared);
  std::string best;
  unsigned bestDistance = ~0u;
  for (const auto& entry : cfg.optionMap) {
    const unsigned d = EditDistance(head, entry.first);
    if (d < bestDistance) {
      bestDistance = d;
      best = entry.first;
    }
  }
  return best;
}

// Warnings go to standard error, and input errors to standard output before ExitRun(1).
void Warning(const std::string& origin, const std::string& text) {
  std::cerr << "WARNING - " << origin << ": " << text << std::endl;
}

[[noreturn]] void InputError(const std::string& text) {
  std::cout << "ERROR - " << text << std::endl;
  ExitRun(1);
}
} // namespace

// A directory is refused before opening, and the file is opened in binary so '\r' reaches
// ReadTextLine. The function returns true whenever it returns at all, because every failure ends
// the run through InputError.
bool IniReader::readFile(const std::string& filename, Config& cfg) {
  std::error_code ec;
  // A directory opens as a stream that reads nothing: it would run on defaults.
  const bool directory = std::filesystem::is_directory(filename, ec);
  std::ifstream in;
  if (!directory) in.open(filename, std::ios::binary);
  if (!in.is_open()) {
    std::cerr << "Can't open '" << filename << "'" << std::endl;
    InputError(directory ? "The configuration file '" + filename + "' is a directory"
                         : "Could not read the configuration file '" + filename + "'");
  }
  std::cerr << "Reading ini file '" << filename << "'" << std::endl;
  readText(in, filename, cfg);
  if (in.bad()) InputError("Could not read the configuration file '" + filename + "'");
  return true;
}

// Line notes are stored, not reported, because load learns STRICT only after every line has been
// read. A later line with the same key replaces the earlier value and origin. An unknown key is
// still stored, but load reads only config.h's keys, so its value is never used.
void IniReader::readText(std::istream& in, const std::string& name, const Config& cfg) {
  std::string line;
  for (unsigned number = 1; ReadTextLine(in, line); ++number) {
    // A byte-order mark written by some editors is not part of the first key.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    const std::string origin = name + ":" + std::to_string(number);
    const IniLine parsed = ParseIniLine(line);
    switch (parsed.kind) {
    case IniLine::Blank: break;
    case IniLine::NoSeparator: lineNotes.emplace_back(origin, "no '=' in this line; it is ignored"); break;
    case IniLine::ManySeparators:
      lineNotes.emplace_back(origin, "more than one '=' in this line; it is ignored");
      break;
    case IniLine::Pair:
      if (!cfg.hasOption(parsed.key))
        lineNotes.emplace_back(origin, "unknown key '" + parsed.key +
                                           "' is ignored (closest known key: '" +
                                           ClosestKey(cfg, parsed.key) + "')");
      allOptions[parsed.key] = parsed.value;
      origins[parsed.key] = origin;
      break;
    }
  }
}

// An unknown override key is an error straight away, unlike an unknown file key, which only gets a
// note. The value replaces any value from the file.
bool IniReader::setOption(const std::string& key, const std::string& value,
                          const std::string& origin, const Config& cfg, std::string& error) {
  if (!cfg.hasOption(key)) {
    error = origin + ": unknown key '" + key + "' (closest known key: '" + ClosestKey(cfg, key) +
            "')";
    return false;
  }
  allOptions[key] = value;
  origins[key] = origin;
  return true;
}

// Null when the key was never set. The pointer lasts while allOptions is unchanged.
std::string* IniReader::getValue(const std::string& key) {
  auto it = allOptions.find(key);
  return it == allOptions.end() ? nullptr : &it->second;
}

// With errorOnUnset false, as both callers here construct it, an unset key returns null and its
// default stays.
const std::string* IniReader::lookUp(const std::string& key) {
  const std::string* v = getValue(key);
  if (!v && errorOnUnset) {
    std::cerr << "ERROR: key '" << key << "' is unset\n";
    ExitRun(1);
  }
  return v;
}

// Keys that came from no input line are reported under "configuration".
void IniReader::warn(const std::string& key, const std::string& note) {
  const auto it = origins.find(key);
  report(it == origins.end() ? std::string("configuration") : it->second, key + ": " + note);
}

// A note under STRICT, or one about a command-line value, becomes a strict error. The ", the
// default is kept" wording is removed, since that run does not go on. "file:3: KEY: no value, the
// default is kept" thus becomes "ERROR - file:3: KEY: no value".
void IniReader::report(const std::string& origin, const std::string& text) {
  // A value typed on the command line is read as written or not at all.
  if (!strict && origin != kCommandLineOrigin) {
    Warning(origin, text);
    return;
  }
  std::string error = text;
  const std::string kept = ", the default is kept";
  if (const auto at = error.find(kept); at != std::string::npos) error.erase(at, kept.size());
  strictErrors.emplace_back(origin, "ERROR - " + origin + ": " + error);
}

namespace {
// "file:line" sorts by the line, any other origin (the command line) after
// every line.
std::pair<unsigned long, std::string> OriginOrder(const std::string& origin) {
  // "cfg.ini:12" gives {12, "cfg.ini"}. The command line, or an origin without a numeric suffix,
  // gives the largest line number, so it sorts last. The last colon is used, so a colon earlier in
  // the path does not matter.
  const auto colon = origin.rfind(':');
  if (origin != kCommandLineOrigin && colon != std::string::npos && colon + 1 < origin.size() &&
      origin.find_first_not_of("0123456789", colon + 1) == std::string::npos)
    return {std::stoul(origin.substr(colon + 1)), origin.substr(0, colon)};
  return {~0ul, origin};
}

// Every key reads through ConvertValue, but for the unsigned keys that hold a time.
Conversion ConvertFor(const std::string& key, const std::string& raw, unsigned& value) {
  // EPOCH_NS is the only unsigned key read as whole nanoseconds, by IsWholeNanosecondKey.
  return IsWholeNanosecondKey(key) ? ConvertWholeNanoseconds(raw, value) : ConvertValue(raw, value);
}
template <typename T>
Conversion ConvertFor(const std::string&, const std::string& raw, T& value) {
  return ConvertValue(raw, value);
}
} // namespace

bool IsWholeNanosecondKey(const std::string& key) { return key == "EPOCH_NS"; }

// Converts into a copy, so an ignored or refused value leaves the field as it was. Refusals are
// collected rather than reported, so load can list all of them together. It returns false for an
// unset, ignored or refused key, which clears allRead.
template <typename T>
bool IniReader::readTyped(const std::string& key, T& value) {
  const std::string* raw = lookUp(key);
  if (!raw) return false;
  T converted = value;
  const Conversion c = ConvertFor(key, *raw, converted);
  switch (c.status) {
  case Conversion::Accepted: break;
  case Conversion::Warned: warn(key, c.note); break;
  case Conversion::Ignored: warn(key, c.note); return false;
  case Conversion::Refused: {
    const auto it = origins.find(key);
    refused.push_back((it == origins.end() ? std::string("configuration") : it->second) + ": " +
                      key + " = " + *raw + ": " + c.note);
    return false;
  }
  }
  value = converted;
  return true;
}

template <> bool IniReader::read<unsigned int>(const std::string& key, unsigned int& value) {
  return readTyped(key, value);
}

template <> bool IniReader::read<float>(const std::string& key, float& value) {
  return readTyped(key, value);
}

template <> bool IniReader::read<std::string>(const std::string& key, std::string& value) {
  return readTyped(key, value);
}

bool IniReader::read(const std::string& key, sc_time& value) { return readTyped(key, value); }

bool IniReader::read(const std::string& key, bool& value) { return readTyped(key, value); }

// Marks every key the input set; markUpdated skips the unknown ones.
void IniReader::markAsUpdated(Config& cfg, const std::map<std::string, std::string>& options) {
  for (const auto& entry : options) cfg.markUpdated(entry.first);
}

// Any error from load is printed to standard output and the run ends with status 1. Otherwise it
// returns true only when every key was both set and read.
bool IniReader::finish(Config& cfg) {
  const std::vector<std::string> errors = load(cfg);
  if (!errors.empty()) {
    for (const auto& line : errors) std::cout << line << std::endl;
    ExitRun(1);
  }
  return allRead;
}

// The order is STRICT, then the stored line notes, then every key, then the error check, then
// derivation, then marks, then validation. Each later step depends on the earlier ones.
std::vector<std::string> IniReader::load(Config& cfg) {
  allRead = true;
  // Strict mode decides how the notes below are given, so it is known first; a
  // STRICT value that is no bool is then reported by its own read.
  strict = false;
  if (const std::string* raw = getValue("STRICT")) {
    bool on = false;
    // Only a STRICT value that reads cleanly as true turns strict mode on. "yes" leaves it off
    // here and is warned about when STRICT itself is read below.
    strict = ConvertValue(*raw, on).status == Conversion::Accepted && on;
  }
  strictErrors.clear();
  for (const auto& [origin, text] : lineNotes) report(origin, text);
  lineNotes.clear();
// read comes before "&& allRead", so every key is still read after an earlier failure instead of
// being skipped by short-circuit evaluation.
#define QUOR_KEY(type, name, def) allRead = read(#name, cfg.name) && allRead;
#include "config.h"
#undef QUOR_KEY
  // Any refusal or strict error returns before derivation and validation, so ValidationErrors
  // never sees half-read values.
  if (!refused.empty() || !strictErrors.empty()) {
    // In the order of the file's lines, the command line's after them.
    std::stable_sort(strictErrors.begin(), strictErrors.end(), [](const auto& a, const auto& b) {
      return OriginOrder(a.first) < OriginOrder(b.first);
    });
    std::vector<std::string> errors;
    for (const auto& e : strictErrors) errors.push_back(e.second);
    for (const auto& r : refused) errors.push_back("ERROR - " + r);
    return errors;
  }
  // Derived keys follow the keys they derive from, unless set themselves; one
  // whose inputs were set counts as set in the listing.
  cfg.Derive([this](const std::string& key) { return allOptions.count(key) > 0; });
  markAsUpdated(cfg, allOptions);
  // A derived key left unset is marked when any input is marked. The list is walked in order, so
  // marks chain: setting UI marks DRAM_tCK, which then marks tCMD, tCCD, tCCDRP and tCCDWP.
  // Setting UI also marks BL and, through it, the four turnarounds.
  for (const auto& derived : Config::DerivedKeys()) {
    if (allOptions.count(derived.key)) continue;
    for (const char* input : derived.from) {
      // at requires every listed input to be a key in optionMap.
      if (cfg.optionMap.at(input) > 0) {
        cfg.markUpdated(derived.key);
        break;
      }
    }
  }
  return ValidationErrors(cfg);
}

namespace {
// The lines of every rule a configuration breaks, in the order the rules are
// checked; none when it breaks none.
struct Refusals {
  std::vector<std::string> lines;
  // A rule's lines are appended together, so the continuation lines of one message stay next to
  // it.
  void Refuse(std::initializer_list<std::string> rule) {
    lines.insert(lines.end(), rule.begin(), rule.end());
  }
};

// 0 is not a power of two; 1 is.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Each returns whether the rule holds.
bool RequireAtLeast(Refusals& r, const char* key, unsigned value, unsigned minimum) {
  // Each helper returns whether its rule holds, so later rules that depend on a value can be
  // skipped once it is refused.
  if (value >= minimum) return true;
  r.Refuse({std::string("ERROR - ") + key + " must be at least " + std::to_string(minimum)});
  return false;
}

bool RequirePowerOfTwo(Refusals& r, const char* key, unsigned value) {
  if (IsPowerOfTwo(value)) return true;
  r.Refuse({std::string("ERROR - ") + key + " must be a power of two"});
  return false;
}

// Rules beyond the published seventeen: every value that would later crash the
// model, hang it or index outside its tables is refused here.
bool KnownLinkSpeed(float speed) { return speed == 15.0f || speed == 12.5f || speed == 10.0f; }

// Appends a line for each broken rule in r and returns nothing. ValidationErrors calls it after
// its own rules.
void CheckModelLimits(const Config& cfg, Refusals& r) {
  const unsigned widths[4] = {cfg.LINK_0_WIDTH, cfg.LINK_1_WIDTH, cfg.LINK_2_WIDTH,
                              cfg.LINK_3_WIDTH};
  // The size shares are summed in 32 bits: shares above 100 could wrap to a sum
  // of 100 and pass the sum rule.
  const unsigned shares[16] = {
      cfg.PERCENTAGE_RD_16B, cfg.PERCENTAGE_RD_32B, cfg.PERCENTAGE_RD_48B, cfg.PERCENTAGE_RD_64B,
      cfg.PERCENTAGE_RD_80B, cfg.PERCENTAGE_RD_96B, cfg.PERCENTAGE_RD_112B, cfg.PERCENTAGE_RD_128B,
      cfg.PERCENTAGE_WR_16B, cfg.PERCENTAGE_WR_32B, cfg.PERCENTAGE_WR_48B, cfg.PERCENTAGE_WR_64B,
      cfg.PERCENTAGE_WR_80B, cfg.PERCENTAGE_WR_96B, cfg.PERCENTAGE_WR_112B, cfg.PERCENTAGE_WR_128B};
  // A share above 100 gets its own refusal here, whatever the sums come to.
  if (std::any_of(std::begin(shares), std::end(shares), [](unsigned v) { return v > 100; }))
    r.Refuse({"ERROR - Request size percentages must each be between 0 and 100"});
  if (cfg.CORE_CLK == sc_core::SC_ZERO_TIME) r.Refuse({"ERROR - CORE_CLK must be greater than 0"});
  // A rule that needs a value an earlier rule refused is left out: its line
  // would only repeat that refusal.
  const size_t geometryStart = r.lines.size();
  // NUM_LINKS is compared with NUM_QUADS only when NUM_QUADS is in range.
  const bool quadsKnown = cfg.NUM_QUADS >= 1 && cfg.NUM_QUADS <= 4;
  if (!quadsKnown) r.Refuse({"ERROR - NUM_QUADS must be between 1 and 4"});
  if (quadsKnown && cfg.NUM_LINKS != cfg.NUM_QUADS)
    r.Refuse({"ERROR - NUM_LINKS must equal NUM_QUADS (each quad owns one link)"});
  const bool vaultsPerQuadKnown = RequirePowerOfTwo(r, "VAULTS_PER_QUAD", cfg.VAULTS_PER_QUAD);
  // The product is formed in 64 bits. For example, 4 quads of 8 vaults need NUM_VAULTS = 32.
  if (quadsKnown && vaultsPerQuadKnown &&
      cfg.NUM_VAULTS != uint64_t{cfg.NUM_QUADS} * cfg.VAULTS_PER_QUAD)
    r.Refuse({"ERROR - NUM_VAULTS must equal NUM_QUADS x VAULTS_PER_QUAD"});
  RequirePowerOfTwo(r, "NUM_VAULTS", cfg.NUM_VAULTS);
  // A vault switch sees VAULTS_PER_QUAD + NUM_QUADS - 1 sources, so their sum may be at most 33. 8
  // + 4 passes; 32 + 2 is refused.
  if (uint64_t{cfg.VAULTS_PER_QUAD} + cfg.NUM_QUADS > 33)
    r.Refuse({"ERROR - A vault switch serves at most 32 sources (VAULTS_PER_QUAD + NUM_QUADS - 1)"});
  RequirePowerOfTwo(r, "NUM_BANKS", cfg.NUM_BANKS);
  RequirePowerOfTwo(r, "NUM_ROWS", cfg.NUM_ROWS);
  RequirePowerOfTwo(r, "NUM_COLS", cfg.NUM_COLS);
  RequirePowerOfTwo(r, "BYTE_OFFSET", cfg.BYTE_OFFSET);
  // Example: BYTE_OFFSET 32, MAX_BLOCK_SIZE 128 and NUM_COLS 32 give a 1024-byte row, which
  // passes.
  if (cfg.BYTE_OFFSET > cfg.MAX_BLOCK_SIZE ||
      uint64_t{cfg.NUM_COLS} * cfg.BYTE_OFFSET < cfg.MAX_BLOCK_SIZE)
    r.Refuse({"ERROR - A row must hold whole blocks: BYTE_OFFSET <= MAX_BLOCK_SIZE <= NUM_COLS x "
            "BYTE_OFFSET"});
  // log2 rounds up, so each count takes the bits needed to address it. For example, 16 vaults, 4
  // partitions, 8 banks, 8192 rows, 32 columns and 32-byte offsets need 4 + 2 + 3 + 13 + 5 + 5 =
  // 32 bits.
  const unsigned addressBits = log2(cfg.NUM_VAULTS) + log2(cfg.NUM_PARTITIONS) +
                               log2(cfg.NUM_BANKS) + log2(cfg.NUM_ROWS) + log2(cfg.NUM_COLS) +
                               log2(cfg.BYTE_OFFSET);
  const unsigned deviceBits = cfg.NUM_PARTITIONS == 4 ? 32 : 31;
  // The address check is made only when no geometry rule since geometryStart was refused. In the
  // example, 32 bits fits the 32-bit limit that 4 partitions allow.
  if (r.lines.size() == geometryStart && addressBits > deviceBits)
    r.Refuse({"ERROR - The vault geometry addresses more than the " +
            std::string(deviceBits == 32 ? "4GB" : "2GB") + " device holds"});
  if (cfg.FLIT_SIZE != 16) r.Refuse({"ERROR - FLIT_SIZE must be 16 bytes"});
  if (cfg.MAPPING_SCHEME != 0) r.Refuse({"ERROR - Only address mapping scheme 0 is supported"});
  if (cfg.COLUMN_ACCESS_LENGTH < 1 || cfg.COLUMN_ACCESS_LENGTH > 32)
    r.Refuse({"ERROR - COLUMN_ACCESS_LENGTH must be between 1 and 32 bytes"});
  // These two results gate the comparisons between the flit rates further down.
  const bool linkFlitsKnown = RequireAtLeast(r, "FLITS_PER_CYCLE_LINK", cfg.FLITS_PER_CYCLE_LINK, 1);
  const bool switchFlitsKnown = RequireAtLeast(r, "FLITS_PER_CYCLE_LSW", cfg.FLITS_PER_CYCLE_LSW, 1);
  RequireAtLeast(r, "FLITS_PER_CYCLE_LSW_REMOTE", cfg.FLITS_PER_CYCLE_LSW_REMOTE, 1);
  RequireAtLeast(r, "FLITS_PER_CYCLE_VSW", cfg.FLITS_PER_CYCLE_VSW, 1);
  RequireAtLeast(r, "FLITS_IN_PER_CYCLE_VC", cfg.FLITS_IN_PER_CYCLE_VC, 1);
  RequireAtLeast(r, "FLITS_OUT_PER_CYCLE_VC", cfg.FLITS_OUT_PER_CYCLE_VC, 2);
  RequireAtLeast(r, "WRITE_CREDITS_PER_CYCLE", cfg.WRITE_CREDITS_PER_CYCLE, 1);
  RequireAtLeast(r, "MAX_TOKEN_RETURN", cfg.MAX_TOKEN_RETURN, 1);
  if (linkFlitsKnown && switchFlitsKnown && cfg.FLITS_PER_CYCLE_LSW > cfg.FLITS_PER_CYCLE_LINK)
    r.Refuse({"ERROR - FLITS_PER_CYCLE_LSW must not exceed FLITS_PER_CYCLE_LINK"});
  if (switchFlitsKnown && cfg.FLITS_PER_CYCLE_LSW_REMOTE > cfg.FLITS_PER_CYCLE_LSW)
    r.Refuse({"ERROR - FLITS_PER_CYCLE_LSW_REMOTE must not exceed FLITS_PER_CYCLE_LSW"});
  // The link stops only between packets: after the link switch holds it back it
  // may still open FLITS_PER_CYCLE_LSW lines in a cycle and then finish a 9-flit
  // packet, one line per flit when they come one a cycle.
  if (cfg.LSW_INPUT_BUFFER_SIZE < cfg.FLITS_PER_CYCLE_LSW + 8)
    r.Refuse({"ERROR - LSW_INPUT_BUFFER_SIZE must be at least " +
            std::to_string(cfg.FLITS_PER_CYCLE_LSW + 8) +
            " (FLITS_PER_CYCLE_LSW + 8): the link may open that many lines after it is held "
            "back, finishing a 9-flit packet"});
  // The flit timing divides by the width, the rate and the core period: it is
  // checked only on values the rules above let pass.
  const bool widthsKnown = std::all_of(std::begin(widths), std::end(widths),
                                       [](unsigned w) { return w == 8 || w == 16; });
  // The link rules use a known speed, a known width, a flit size of 16 and a core clock above 0.
  // Without any of these, LinkFlitRate and the ratio would divide by zero or use a speed the model
  // has no timing for.
  bool linksKnown = linkFlitsKnown && widthsKnown && KnownLinkSpeed(cfg.LINK_SPEED) && cfg.FLIT_SIZE == 16 &&
                          cfg.CORE_CLK > sc_core::SC_ZERO_TIME;
  // At most NUM_LINKS links, and at most four, are checked, and the first failure stops the loop.
  // For example, 8 lanes at 15 Gbps give a 1.067 ns flit; a 1.6 ns clock then gives a ratio of
  // 1.5, so 2 flits, and FLITS_PER_CYCLE_LINK 1 is refused.
  for (unsigned l = 0; linksKnown && l < cfg.NUM_LINKS && l < 4; ++l) {
    const unsigned perCycle = LinkFlitsPerCycle(cfg, LinkFlitRate(cfg, ConfiguredLinkWidth(cfg, l)));
    if (perCycle > cfg.FLITS_PER_CYCLE_LINK) {
      // The links share one width: the first one says it for all.
      r.Refuse({"ERROR - FLITS_PER_CYCLE_LINK must be at least " + std::to_string(perCycle) +
              ", the flits link " + std::to_string(l) + " delivers per core cycle"});
      linksKnown = false;
    }
  }
  // The host-side burst check runs only when every link passed. Otherwise most is 0 and never
  // refuses. For a 1 ns clock and 0.533 ns flits, most is 2.
  if (const unsigned most = linksKnown ? MostHostFlitsPerCoreCycle(cfg) : 0;
      most > cfg.FLITS_PER_CYCLE_LINK)
    r.Refuse({"ERROR - FLITS_PER_CYCLE_LINK must be at least " + std::to_string(most) +
            ": the host's flits reach a link " + std::to_string(most) +
            " in some core cycles (the core period is not a whole number of flit periods)"});
  // tCMD zero is checked first, because the modulo below divides by its tick count. With CORE_CLK
  // 1.6 ns, a tCMD of 0.8 ns passes, while 1.6 ns fails as less than two.
  if (cfg.tCMD == sc_core::SC_ZERO_TIME)
    r.Refuse({"ERROR - tCMD must be greater than 0"});
  else if (cfg.CORE_CLK > sc_core::SC_ZERO_TIME &&
           (cfg.CORE_CLK.value() % cfg.tCMD.value() != 0 || cfg.CORE_CLK < cfg.tCMD * 2.0))
    r.Refuse({"ERROR - CORE_CLK must be a whole multiple of tCMD, at least 2"});
  // tRP must last at least three core cycles.
  if (cfg.tRP < cfg.CORE_CLK * 3.0) r.Refuse({"ERROR - tRP must be at least 3 core clock cycles"});
  // The interval is the refresh window (16 ms above 94 C, else 32 ms) divided by all rows. For
  // example, 8 banks x 16384 rows x 4 partitions make 524288 rows, and 32 ms / 524288 is about 61
  // ns, which passes against a 1 ns clock.
  if (cfg.REFRESH_ENABLED) {
    const double window = cfg.Tj > 94 ? 16e-3 : 32e-3;
    const double rows = double(cfg.NUM_BANKS) * cfg.NUM_ROWS * cfg.NUM_PARTITIONS;
    if (rows > 0 && sc_time(window / rows, sc_core::SC_SEC) < cfg.CORE_CLK)
      r.Refuse({"ERROR - The refresh interval would be shorter than a core clock cycle"});
  }
  RequireAtLeast(r, "TRANSACTION_Q_CAPACITY", cfg.TRANSACTION_Q_CAPACITY, 1);
  RequireAtLeast(r, "REQUEST_Q_CAPACITY", cfg.REQUEST_Q_CAPACITY, 1);
  RequireAtLeast(r, "LSW_INTERQUAD_BUFFER_SIZE", cfg.LSW_INTERQUAD_BUFFER_SIZE, 1);
  RequireAtLeast(r, "SMOOTHING_BUFFER_LM_SIZE", cfg.SMOOTHING_BUFFER_LM_SIZE, 1);
  RequireAtLeast(r, "SMOOTHING_BUFFER_Q_SIZE", cfg.SMOOTHING_BUFFER_Q_SIZE, 1);
  RequireAtLeast(r, "VSW_INTERQUAD_BUFFER_SIZE", cfg.VSW_INTERQUAD_BUFFER_SIZE, 1);
  // A 128-byte packet must fit each credit-bounded stage whole, or the stage
  // deadlocks. The link switch sends a flit to a vault only while it holds at
  // least 2 write-data credits, and a 128-byte write takes 8 before its tail.
  RequireAtLeast(r, "DATA_Q_CAPACITY", cfg.DATA_Q_CAPACITY, 10);
  // 9 is the flit count of the largest packet, as the REQUEST_BUFFER_SIZE rule's message also
  // says.
  RequireAtLeast(r, "LINK_MASTER_BUFFER_SIZE", cfg.LINK_MASTER_BUFFER_SIZE, 9);
  RequireAtLeast(r, "CREDITS_FOR_PROCESSING", cfg.CREDITS_FOR_PROCESSING, 9);
  // The response buffer must hold at least the credits the processing stage hands out.
  if (cfg.VSW_RESPONSE_BUFFER_SIZE < cfg.CREDITS_FOR_PROCESSING)
    r.Refuse({"ERROR - VSW_RESPONSE_BUFFER_SIZE must be at least CREDITS_FOR_PROCESSING"});
  // The stream and quad rules apply only to generators, not to trace replay.
  if (!cfg.USE_TRACE && (cfg.REQUEST_STREAM == 1 || cfg.REQUEST_STREAM == 2) &&
      cfg.NUM_GENERATORS > cfg.NUM_QUADS)
    r.Refuse({"ERROR - Request streams 1 and 2 need a quad for every generator"});
  if (!cfg.USE_TRACE && (cfg.REQUEST_STREAM == 3 || cfg.REQUEST_STREAM == 4) &&
      cfg.NUM_QUADS != 4)
    r.Refuse({"ERROR - Request streams 3 and 4 need 4 quads"});
  // Generators of streams 3 and 4 each serve a pair of quads.
  if (!cfg.USE_TRACE && (cfg.REQUEST_STREAM == 3 || cfg.REQUEST_STREAM == 4) &&
      cfg.NUM_GENERATORS != 2)
    r.Refuse({"ERROR - Request streams 3 and 4 are for 2-Link simulations only",
            "        Please set NUM_GENERATORS to 2"});
  // The host controller runs every link on one flit period.
  if (widthsKnown && (cfg.LINK_1_WIDTH != cfg.LINK_0_WIDTH || cfg.LINK_2_WIDTH != cfg.LINK_0_WIDTH ||
      cfg.LINK_3_WIDTH != cfg.LINK_0_WIDTH))
    r.Refuse({"ERROR - LINK_0_WIDTH to LINK_3_WIDTH must all be equal: the host controller drives "
            "every link at one width"});
}
} // namespace

// Returns every broken rule's lines in order: the rules here, then CheckModelLimits, then the load
// keys, then the energy keys. An empty result means the configuration passes. load and
// CustomerSafetyCheck both rely on it.
std::vector<std::string> ValidationErrors(const Config& cfg) {
  Refusals r;
  if (cfg.NUM_GENERATORS < 1 || cfg.NUM_GENERATORS > 4)
    r.Refuse({"ERROR - Please use between 1 and 4 traffic generators"});
  if (cfg.NUM_REQUESTS == 0) r.Refuse({"ERROR - No point in simulating with 0 requests"});
  if (cfg.REQUEST_STREAM > 4) r.Refuse({"ERROR - Please pick a valid request stream"});
  if (cfg.PERCENTAGE_READ > 100)
    r.Refuse({"ERROR - Read percentage should be between 0 and 100"});
  // The sums are formed in 32 bits; shares above 100 are refused separately in CheckModelLimits.
  const uint32_t rdSum = cfg.PERCENTAGE_RD_16B + cfg.PERCENTAGE_RD_32B + cfg.PERCENTAGE_RD_48B +
                         cfg.PERCENTAGE_RD_64B + cfg.PERCENTAGE_RD_80B + cfg.PERCENTAGE_RD_96B +
                         cfg.PERCENTAGE_RD_112B + cfg.PERCENTAGE_RD_128B;
  const uint32_t wrSum = cfg.PERCENTAGE_WR_16B + cfg.PERCENTAGE_WR_32B + cfg.PERCENTAGE_WR_48B +
                         cfg.PERCENTAGE_WR_64B + cfg.PERCENTAGE_WR_80B + cfg.PERCENTAGE_WR_96B +
                         cfg.PERCENTAGE_WR_112B + cfg.PERCENTAGE_WR_128B;
  if (rdSum != 100 || wrSum != 100)
    r.Refuse({"ERROR - Read request size percentages don't equal 100%"});
  if (!KnownLinkSpeed(cfg.LINK_SPEED)) {
    std::ostringstream speed;
    speed << cfg.LINK_SPEED;
    r.Refuse({"ERROR - Unknown link rate : " + speed.str(),
            "        Please use a rate outlined in the spec"});
  }
  const unsigned widths[4] = {cfg.LINK_0_WIDTH, cfg.LINK_1_WIDTH, cfg.LINK_2_WIDTH,
                              cfg.LINK_3_WIDTH};
  // All four widths are checked, whatever NUM_LINKS says.
  for (unsigned l = 0; l < 4; ++l) {
    if (widths[l] != 16 && widths[l] != 8)
      r.Refuse({"ERROR - Unknown link " + std::to_string(l) + " width :" + std::to_string(widths[l]),
              "        Please use a width outlined in the spec"});
  }
  if (cfg.REQUEST_BUFFER_SIZE < 9)
    r.Refuse({"ERROR - Request buffer size must be large enough to hold largest packet size - 9 "
            "flits"});
  if (cfg.TAGS_PER_LINK < 1 || cfg.TAGS_PER_LINK > 512)
    r.Refuse({"ERROR - Each link must have between 1 and 512 tags"});
  if (cfg.TOKENS_PER_LINK < 9 || cfg.TOKENS_PER_LINK > 219)
    r.Refuse({"ERROR - Each link must have between 9 and 219 tokens"});
  if (cfg.HOST_MAPPING > 2)
    r.Refuse({"ERROR - Unknown host mapping - please pick between from below : ",
            "        0 - random link assignment", "        1 - assign to link for local access",
            "        2 - use generator or trace reader index"});
  if (cfg.NUM_PARTITIONS != 2 && cfg.NUM_PARTITIONS != 4)
    r.Refuse({"ERROR - Number of partitions (stack height) must be 2 or 4"});
  if (cfg.MAX_BLOCK_SIZE != 32 && cfg.MAX_BLOCK_SIZE != 64 && cfg.MAX_BLOCK_SIZE != 128)
    r.Refuse({"ERROR - Max block size must be 32, 64, or 128"});
  if (cfg.Tj > 105) r.Refuse({"ERROR - Tj must be less than or equal to 105 C"});
  // A WARMUP_NS of zero turns warm-up off and skips this rule.
  if (cfg.WARMUP_NS > sc_core::SC_ZERO_TIME && cfg.WARMUP_NS >= cfg.SIM_TIME) {
    std::ostringstream times;
    times << "ERROR - WARMUP_NS (" << cfg.WARMUP_NS << ") must be shorter than SIM_TIME ("
          << cfg.SIM_TIME << "): the statistics would cover no time";
    r.Refuse({times.str()});
  }
  CheckModelLimits(cfg, r);
  for (auto& line : LoadKeyErrors(cfg)) r.lines.push_back(line);
  for (auto& line : EnergyKeyErrors(cfg)) r.lines.push_back(line);
  return r.lines;
}

// Prints every broken rule to standard output and ends with status 1; it returns only when none is
// broken.
void IniReader::CustomerSafetyCheck(Config& cfg) {
  const std::vector<std::string> lines = ValidationErrors(cfg);
  if (lines.empty()) return;
  for (const auto& l : lines) std::cout << l << std::endl;
  ExitRun(1);
}

// ---------------------------------------------------------------------------
// Command line

#ifndef QUORSIM_VERSION
#define QUORSIM_VERSION "unknown"
#endif

namespace {
// KEY=VALUE with a key made of letters, digits and underscores.
bool IsOverride(const std::string& arg, std::string& key, std::string& value) {
  // "SIM_TIME=2us" gives key SIM_TIME and value "2us". "=x", "a-b=1" and "dir/x=1" are not
  // overrides, because the key may hold only letters, digits and '_'.
  const auto eq = arg.find('=');
  if (eq == 0 || eq == std::string::npos) return false;
  for (size_t i = 0; i < eq; ++i) {
    const unsigned char c = static_cast<unsigned char>(arg[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  key = arg.substr(0, eq);
  value = strip(arg.substr(eq + 1), " \t");
  return true;
}
} // namespace

namespace {
// Options that stand for a key: `--option VALUE`, `--option=VALUE`, or a flag.
struct KeyOption {
  const char* option;
  const char* key;
  bool flag;  // takes no value: sets the key to true
};
// Each option sets one key. PROGRESS and STRICT are the two flags, which store "true".
constexpr KeyOption kKeyOptions[] = {
    {"--stats-json", "STATS_JSON", false},
    {"--epoch-ns", "EPOCH_NS", false},
    {"--epochs", "EPOCH_FILE", false},
    {"--progress", "PROGRESS", true},
    {"--vcd", "VCD_FILE", false},
    {"--strict", "STRICT", true},
    {"--injection-rate", "INJECTION_RATE", false},
};

// Whether `arg` is one of kKeyOptions; takes its value (from the next argument
// when not joined by '='). Sets `error` when the value is missing, or given to
// a flag.
bool TakeKeyOption(int argc, const char* const* argv, int& i,
                   std::vector<std::pair<std::string, std::string>>& taken, std::string& error) {
  // Examples: "--epoch-ns 100" stores EPOCH_NS=100 and skips past the value. The separated form
  // takes the next argument whatever it looks like. "--vcd" as the last argument stores an empty
  // value and the error "no value after --vcd". "--strict=yes" is consumed with "--strict takes no
  // value". Only the first error of the whole line is kept.
  const std::string arg = argv[i];
  for (const KeyOption& o : kKeyOptions) {
    const std::string name = o.option;
    if (o.flag && arg == name) {
      taken.emplace_back(o.key, "true");
      return true;
    }
    std::string value;
    if (o.flag) {
      if (arg.rfind(name + "=", 0) != 0) continue;
      if (error.empty()) error = name + " takes no value";
      return true;
    }
    if (arg == name) {
      if (i + 1 < argc) value = argv[++i];
    } else if (arg.rfind(name + "=", 0) == 0) {
      value = arg.substr(name.size() + 1);
    } else {
      continue;
    }
    if (value.empty() && error.empty()) error = "no value after " + name;
    taken.emplace_back(o.key, value);
    return true;
  }
  return false;
}

// The known option nearest to a mistyped one, for the error that names it.
std::string ClosestOption(const std::string& arg) {
  // Only the part before '=' is compared, cut to 64 characters, against the plain options and
  // every key option.
  const std::string word = arg.substr(0, arg.find('='));
  std::vector<std::string> known = {"--help", "--version", "--check"};
  for (const KeyOption& o : kKeyOptions) known.emplace_back(o.option);
  std::string best;
  unsigned bestDistance = ~0u;
  for (const auto& k : known) {
    const unsigned d = EditDistance(word.substr(0, 64), k);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}
} // namespace

// Options are taken out wherever they stand, and the remaining words are read as an optional
// configuration file followed by KEY=VALUE overrides. Any error sets action Error with that text
// and drops every override.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  // Options may stand anywhere; they are taken out first, so the rest reads as
  // it always did: a configuration file, then KEY=VALUE overrides.
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> keyOptions;
  std::string error;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    if (TakeKeyOption(argc, argv, i, keyOptions, error)) continue;
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Whichever of help and version comes first wins: "--version --help" leaves help false, so
      // Version is the action.
      help = help || !version;
    } else if (arg == "--version") {
      version = version || !help;
    } else if (arg == "--check") {
      cl.check = true;
    } else if (arg.rfind("--", 0) == 0) {
      // A person typed it: a misspelt option must not pass for a file name.
      if (error.empty())
        error = "unknown option '" + arg + "' (did you mean " + ClosestOption(arg) + "?)";
    } else {
      args.push_back(arg);
    }
  }
  // Help and version return before any error is looked at, so "--help --bogus" still shows help.
  if (help || version) {
    cl.action = help ? CommandLine::Help : CommandLine::Version;
    return cl;
  }
  // With no arguments at all, cl keeps the action it was constructed with.
  if (args.empty() && keyOptions.empty() && error.empty()) return cl;
  cl.action = CommandLine::Run;
  size_t next = 0;
  std::string key;
  std::string value;
  // A first word of "-f=file", or one that is not an override, is the configuration file;
  // otherwise every word is an override, as in "quorsim SIM_TIME=1us".
  const std::string first = args.empty() ? std::string() : args[0];
  if (first.rfind("-f=", 0) == 0) {
    cl.configFile = first.substr(3);
    next = 1;
    if (cl.configFile.empty() && error.empty()) error = "no file name after -f=";
  } else if (!args.empty() && !IsOverride(first, key, value)) {
    cl.configFile = first;
    next = 1;
  }
  // Any later word that is not KEY=VALUE is an error, so the file must come first and only once.
  for (size_t i = next; i < args.size(); ++i) {
    if (IsOverride(args[i], key, value))
      cl.overrides.emplace_back(key, value);
    else if (error.empty())
      error = "argument '" + args[i] +
              "' is neither an option nor KEY=VALUE (the configuration file comes first, once)";
  }
  if (!error.empty()) {
    cl.action = CommandLine::Error;
    cl.error = error;
    cl.overrides.clear();
    return cl;
  }
  // Key options follow the plain overrides and are applied after them. With "--vcd a.vcd
  // VCD_FILE=b.vcd", VCD_FILE ends as a.vcd.
  for (auto& option : keyOptions) cl.overrides.push_back(std::move(option));
  return cl;
}

// The file is read first, then the overrides in order, each replacing any earlier value of its
// key, and finish then ends the run on any error. An unknown override key ends it at once.
void LoadConfiguration(const CommandLine& cl, Config& cfg) {
  IniReader reader(true, false);
  if (!cl.configFile.empty()) reader.readFile(cl.configFile, cfg);
  for (const auto& [key, value] : cl.overrides) {
    std::string error;
    if (!reader.setOption(key, value, kCommandLineOrigin, cfg, error)) {
      std::cout << "ERROR - " << error << std::endl;
      ExitRun(1);
    }
  }
  reader.finish(cfg);
  // The check changes come after finish, so validation has seen the values as written.
  if (cl.check) {
    // Every key was read as written; now the run is made one that builds the
    // model, simulates nothing and writes no file.
    cfg.SIM_TIME = sc_core::SC_ZERO_TIME;
    cfg.DUMP_STATS_FILE = false;
    cfg.DRAM_TRACING = false;
    cfg.STATS_JSON.clear();
    cfg.EPOCH_NS = 0;
    cfg.VCD_FILE.clear();
    cfg.WARMUP_NS = sc_core::SC_ZERO_TIME;
  }
  // Each of the first NUM_GENERATORS trace files, at most four, is read here, and every warning
  // found becomes an error line.
  if (cfg.STRICT && cfg.USE_TRACE) {
    // Traces are read when the model is built; a strict run checks them before.
    std::vector<std::string> errors;
    const std::string* files[4] = {&cfg.TRACE_FILENAME_0, &cfg.TRACE_FILENAME_1,
                                   &cfg.TRACE_FILENAME_2, &cfg.TRACE_FILENAME_3};
    for (unsigned i = 0; i < cfg.NUM_GENERATORS && i < 4; ++i)
      for (const auto& w : TraceFileWarnings(*files[i], cfg)) errors.push_back("ERROR - " + w);
    if (!errors.empty()) {
      for (const auto& line : errors) std::cout << line << std::endl;
      ExitRun(1);
    }
  }
}

// QUORSIM_VERSION is "unknown" unless the build defines it.
std::string VersionText() { return std::string("quorsim ") + QUORSIM_VERSION; }

std::string HelpText() {
  return "Usage: quorsim [-f=]<config file> [KEY=VALUE ...] [--stats-json FILE]\n"
         "               [--epoch-ns TIME] [--epochs FILE] [--progress] [--vcd FILE]\n"
         "               [--strict] [--check] [--injection-rate GBPS]\n"
         "       quorsim KEY=VALUE ...        (built-in defaults, then the overrides)\n"
         "       quorsim --help | --version\n"
         "\n"
         "Runs the memory cube model with the settings of <config file> (KEY = value lines,\n"
         "';' starts a comment; keys not set keep their defaults). KEY=VALUE arguments after\n"
         "the file override it and are marked [*] in the listing, e.g.\n"
         "  quorsim configs/default.ini SIM_TIME=2us PERCENTAGE_READ=100\n"
         "Example configurations: configs/default.ini (every key with its default),\n"
         "configs/reads_only.ini, configs/writes_only.ini, configs/posted_writes.ini,\n"
         "configs/atomics.ini, configs/trace_replay.ini, configs/two_link_stream3.ini,\n"
         "configs/two_link_stream4.ini.\n"
         "Times take a unit: ps, ns, us or ms (SIM_TIME=20us); a bare number is in ns. A time\n"
         "with a unit must be a whole number of ps (of ns for EPOCH_NS), or it is refused.\n"
         "--stats-json FILE (or STATS_JSON=FILE) also writes every statistic as JSON.\n"
         "--epoch-ns TIME (EPOCH_NS=TIME) writes a time series, one row per TIME, to\n"
         "--epochs FILE (EPOCH_FILE=FILE, default epochs.csv).\n"
         "--progress (PROGRESS=true) shows progress on standard error even when it is\n"
         "not a terminal.\n"
         "--vcd FILE (VCD_FILE=FILE) writes the model's signals as VCD waveforms.\n"
         "--strict (STRICT=true) makes every warning of reading the file, the overrides and\n"
         "the traces an error: all are named, then the run ends before anything is built.\n"
         "--check reads and validates as a run does, builds the model, simulates nothing.\n"
         "--injection-rate GBPS (INJECTION_RATE=GBPS) makes each generator offer GBPS GB/s\n"
         "of requests, open loop (INJECTION_PROCESS=fixed or poisson); 0: closed loop.\n"
         "The command line is never read with a guess: an unknown --option, an argument that\n"
         "is neither an option nor KEY=VALUE, and a value that is not one of its key's type\n"
         "(bools: true, True, false, False) are errors.\n"
         "Warnings go to standard error; errors print an ERROR line and exit with status 1.\n";
}

// The Config is allocated with new and returned to the caller, who owns it. Only the file is read,
// with no overrides, and any error ends the run inside finish.
Config* GetConfig(std::string* configFileName) {
  Config* cfg = new Config();
  IniReader reader(true, false);
  if (configFileName) reader.readFile(*configFileName, *cfg);
  reader.finish(*cfg);
  return cfg;
}

// The by-value form passes its own copy's address, so a file is always read.
Config* GetConfig(std::string configFileName) { return GetConfig(&configFileName); }

// ---------------------------------------------------------------------------
// StatsKeeper

StatsKeeper::StatsKeeper(const Config& cfg)
    : readRequestSizeCounter(8, 0), writeRequestSizeCounter(8, 0),
      perVaultReads(cfg.NUM_VAULTS, 0), perVaultWrites(cfg.NUM_VAULTS, 0),
      perVaultCASs(cfg.NUM_VAULTS, 0), perVaultDataCount(cfg.NUM_VAULTS, 0),
      perVaultRefresh(cfg.NUM_VAULTS, 0), perVaultAvgRespCredits(cfg.NUM_VAULTS, 0),
      perVaultPerBankCounters(cfg.NUM_VAULTS,
                              std::vector<u32>(cfg.NUM_PARTITIONS * cfg.NUM_BANKS, 0)),
      perVaultOpenBanks(cfg.NUM_VAULTS, 0), perVaultTransQAvg(cfg.NUM_VAULTS, 0),
      perVaultReqQAvg(cfg.NUM_VAULTS, 0), perVaultTSVUse(cfg.NUM_VAULTS),
      perLinkReads(cfg.NUM_LINKS, 0), perLinkWrites(cfg.NUM_LINKS, 0),
      perLinkReadResponses(cfg.NUM_LINKS, 0), perLinkWriteResponses(cfg.NUM_LINKS, 0),
      perLinkDataMovement(cfg.NUM_LINKS, 0), perLinkDataMovementRead(cfg.NUM_LINKS, 0),
      perLinkDataMovementWrite(cfg.NUM_LINKS, 0), perLinkHostTokens(cfg.NUM_LINKS, 0),
      perLinkAcceptedFlits(cfg.NUM_LINKS, 0), perLinkSentFlits(cfg.NUM_LINKS, 0),
      perQuadResponse(cfg.NUM_LINKS, std::vector<u64>(cfg.NUM_QUADS, 0)),
      perQuadAvgLatency(cfg.NUM_LINKS, std::vector<u64>(cfg.NUM_QUADS, 0)),
      perLinkAvgLatency(cfg.NUM_LINKS, 0), perLinkAvgLocalLatency(cfg.NUM_LINKS, 0),
      perLinkAvgRemoteLatency(cfg.NUM_LINKS, 0), perLinkMaxLatency(cfg.NUM_LINKS, 0),
      perLinkMinLatency(cfg.NUM_LINKS, 4294967295u), perLinkAvgReqLinkLat_Local(cfg.NUM_LINKS),
      perLinkAvgLSWLat_Local(cfg.NUM_LINKS), perLinkAvgTransQLat_Local(cfg.NUM_LINKS),
      perLinkAvgReqQLat_Local(cfg.NUM_LINKS), perLinkAvgVSWLat_Local(cfg.NUM_LINKS),
      perLinkAvgRspLinkLat_Local(cfg.NUM_LINKS), perLinkAvgReqLinkLat_Remote(cfg.NUM_LINKS),
      perLinkAvgLSWLat_L_Remote(cfg.NUM_LINKS), perLinkAvgLSWLat_R_Remote(cfg.NUM_LINKS),
      perLinkAvgTransQLat_Remote(cfg.NUM_LINKS), perLinkAvgReqQLat_Remote(cfg.NUM_LINKS),
      perLinkAvgVSWLat_L_Remote(cfg.NUM_LINKS), perLinkAvgVSWLat_R_Remote(cfg.NUM_LINKS),
      perLinkAvgRspLinkLat_Remote(cfg.NUM_LINKS), QUORContPerLinkReadRespLocal(cfg.NUM_LINKS, 0),
      QUORContPerLinkReadRespRemote(cfg.NUM_LINKS, 0),
      QUORContPerLinkWriteResponses(cfg.NUM_LINKS, 0),
      perVSWSourceBufferAvg(cfg.NUM_QUADS,
                            std::vector<u64>(cfg.NUM_QUADS + cfg.VAULTS_PER_QUAD - 1, 0)),
      perLSWSourceBufferAvg(cfg.NUM_QUADS, std::vector<u64>(cfg.NUM_QUADS, 0)),
      perLSWFlitBandwidth(cfg.NUM_QUADS, 0), perVaultPostedWriteBytes(cfg.NUM_VAULTS, 0),
      perLinkDeliveredBytes(cfg.NUM_LINKS, 0), perLinkPostedWriteBytes(cfg.NUM_LINKS, 0),
      perVaultBankCommands(cfg.NUM_VAULTS,
                           std::vector<BankCommands>(cfg.NUM_PARTITIONS * cfg.NUM_BANKS)),
      perVaultRefreshTicks(cfg.NUM_VAULTS, 0), perLinkWindowMaxLatency(cfg.NUM_LINKS, 0),
      perLinkWindowMinLatency(cfg.NUM_LINKS, 4294967295u), perVaultRequestFlits(cfg.NUM_VAULTS, 0),
      perVaultResponseFlits(cfg.NUM_VAULTS, 0), perVSWInterQuadFlits(cfg.NUM_QUADS, 0),
      perLinkTokenFlitsIn(cfg.NUM_LINKS, 0), perLinkTokenFlitsOut(cfg.NUM_LINKS, 0), cfg(cfg) {}

// The report always goes to standard output. The file is written only under DUMP_STATS_FILE,
// truncating any old one. false means the file could not be opened or written, since a failed open
// also sets failbit.
bool StatsKeeper::DumpStats(sc_time endTime) {
  WriteReport(std::cout, endTime, false);
  if (!cfg.DUMP_STATS_FILE) return true;
  std::ofstream file(cfg.STATS_FILENAME, std::ios::out | std::ios::trunc);
  if (file.is_open()) {
    WriteReport(file, endTime, true);
    file.close();
  }
  if (file.fail()) {
    std::cerr << "ERROR - Could not write the report file '" << cfg.STATS_FILENAME << "'"
              << std::endl;
    return false;
  }
  return true;
}

// toFile chooses the file's layout. The file gets no per-packet bandwidth section and plain link
// headings, but adds CAS counts and TSV bandwidth per vault.
void StatsKeeper::WriteReport(std::ostream& os, const sc_time& endTime, bool toFile) const {
  const float timeInNS = static_cast<float>(endTime.to_seconds() * 1e9);
  // Ticks per ns, for example 1000 at 1 ps resolution; latency counters kept in ticks are divided
  // by it.
  const float nsScalingFactor = static_cast<float>(
      static_cast<double>(sc_time(1, SC_NS).value()) /
      static_cast<double>(sc_core::sc_get_time_resolution().value()));
  // Whole core cycles only; the fraction is dropped.
  const uint64_t cubeClocksElapsed = static_cast<uint64_t>(
      static_cast<double>(endTime.value()) / static_cast<double>(cfg.CORE_CLK.value()));
  const double ticksPerSecond = static_cast<double>(sc_time(1, sc_core::SC_SEC).value());
  // Bytes over the elapsed seconds, in units of 1e9 bytes per second. 6400 bytes over 1 us give
  // 6.4 GB/s.
  auto bandwidth = [&](uint64_t bytes) {
    return static_cast<double>(bytes) * (ticksPerSecond / static_cast<double>(endTime.value())) /
           1e9;
  };
  os.fill(' ');

  os << "======= Dumping stats at " << timeInNS << "ns / " << cubeClocksElapsed
     << " cube cycles =======" << std::endl;
  os << "==== Generator Requests ====" << std::endl;
  os << "         (READS)    (WRITES)" << std::endl;
  uint32_t totalRequests = 0;
  // Index k holds requests of (k + 1) * 16 bytes: 0 is 16 B and 7 is 128 B.
  for (unsigned k = 0; k < 8; ++k) {
    os << std::setw(3) << (k + 1) * 16 << "B ] " << std::setw(10) << readRequestSizeCounter[k]
       << "\t" << std::setw(10) << writeRequestSizeCounter[k] << std::endl;
    totalRequests += static_cast<uint32_t>(readRequestSizeCounter[k] + writeRequestSizeCounter[k]);
  }
  os << "-----" << std::endl;
  os << "Total : " << totalRequests << std::endl << std::endl;

  uint32_t totalReadResponses = 0;
  uint32_t totalWriteResponses = 0;
  // Read responses count both local and remote ones from the controller's per-link counters.
  for (unsigned l = 0; l < cfg.NUM_LINKS; ++l) {
    totalReadResponses += static_cast<uint32_t>(QUORContPerLinkReadRespLocal[l] +
                                                QUORContPerLinkReadRespRemote[l]);
    totalWriteResponses += static_cast<uint32_t>(QUORContPerLinkWriteResponses[l]);
  }
  const uint64_t reads = QUORControllerIssuedReads;
  const uint64_t writes = QUORControllerIssuedWrites;
  os << "== QUOR Controller" << std::endl;
  os << "   ==================================" << std::endl;
  os << "     DATA BANDWIDTH  : " << bandwidth(QUORControllerMovedData) << " GB/s" << std::endl;
  os << "     Bytes Moved     : " << QUORControllerMovedData << std::endl;
  os << "   ==================================" << std::endl;
  os << "   Reads : " << reads << " (" << totalReadResponses << " Responses)" << std::endl;
  os << "   Writes: " << writes << " (" << totalWriteResponses << " Responses)" << std::endl;
  if (QUORControllerIssuedAtomics != 0)
    os << "   Atomics: " << QUORControllerIssuedAtomics << std::endl;
  os << "   Total : " << reads + writes << " (" << totalReadResponses + totalWriteResponses
     << " Responses)" << std::endl;
  os << "   R/W%  : "
     << static_cast<float>(reads) / static_cast<float>(reads + writes) * 100.0f << " %"
     << std::endl
     << std::endl;

  if (!toFile) {
    os << "==== Per-Packet Bandwidth ====" << std::endl;
    os << "Size:";
    for (unsigned k = 0; k < 8; ++k) os << (k + 1) * 16 << "B,";
    os << std::endl;
    // The precision stays set on the stream for the rest of the report.
    os.precision(4);
    os << "Reads:";
    for (unsigned k = 0; k < 8; ++k) os << bandwidth((k + 1) * 16 * readRequestSizeCounter[k]) << ",";
    os << std::endl;
    os << "Writes:";
    for (unsigned k = 0; k < 8; ++k)
      os << bandwidth((k + 1) * 16 * writeRequestSizeCounter[k]) << ",";
    os << std::endl;
  }

  for (unsigned i = 0; i < cfg.NUM_LINKS; ++i) {
    const unsigned width = ConfiguredLinkWidth(cfg, i);
    // Lanes x Gbps / 8 gives GB/s: 16 lanes at 15 Gbps give 30 GB/s.
    const float linkPeakDataRate = static_cast<float>(width) * cfg.LINK_SPEED * 0.125f;
    const unsigned uiPerFlit = cfg.FLIT_SIZE * 8 / width;
    const float uiPeriod = 1.0f / cfg.LINK_SPEED;
    // The flit period is recomputed as LinkFlitPeriod does. The slot count uses sc_time_stamp, the
    // kernel's current time, not endTime.
    const sc_time flitRate(static_cast<float>(uiPerFlit) * uiPeriod, SC_NS);
    const uint32_t flitSlotsOnLink =
        static_cast<uint32_t>(sc_core::sc_time_stamp().value() / flitRate.value());
    if (toFile) {
      os << "== Link " << i << " Statistics" << std::endl;
    } else {
      os << "== Link " << i << " [" << width << " lanes @ " << cfg.LINK_SPEED
         << "Gbps = " << linkPeakDataRate << " GB/s]" << std::endl;
    }
    os << "   Reads : " << perLinkReads[i] << " (Rsp : " << perLinkReadResponses[i] << ")"
       << std::endl;
    os << "   Writes: " << perLinkWrites[i] << " (Rsp : " << perLinkWriteResponses[i] << ")"
       << std::endl;
    // Utilisation is flits over flit slots, and times the peak rate it gives GB/s.
    float u = static_cast<float>(perLinkAcceptedFlits[i]) / static_cast<float>(flitSlotsOnLink);
    os << "   Request Utilization  : " << u * 100 << "% (" << u * linkPeakDataRate << " GB/s)"
       << std::endl;
    u = static_cast<float>(perLinkSentFlits[i]) / static_cast<float>(flitSlotsOnLink);
    os << "   Response Utilization : " << u * 100 << "% (" << u * linkPeakDataRate << " GB/s)"
       << std::endl;
    os << "   Effective Bandwidth  : " << bandwidth(perLinkDataMovement[i]) << " GB/s ["
       << perLinkDataMovement[i] << " bytes]" << std::endl;
    os << "        Read Bandwidth  : " << bandwidth(perLinkDataMovementRead[i]) << " GB/s ["
       << perLinkDataMovementRead[i] << " bytes]" << std::endl;
    os << "       Write Bandwidth  : " << bandwidth(perLinkDataMovementWrite[i]) << " GB/s ["
       << perLinkDataMovementWrite[i] << " bytes]" << std::endl;
    // The latency totals are divided by n, the link's local plus remote read responses, and then
    // by ticks per ns. With no read response the lines show "-".
    const uint64_t n = QUORContPerLinkReadRespLocal[i] + QUORContPerLinkReadRespRemote[i];
    if (n != 0) {
      os << "   Link Avg. Latency : "
         << static_cast<float>(perLinkAvgLatency[i]) / static_cast<float>(n) / nsScalingFactor
         << " ns" << std::endl;
      os << "   Max Latency       : " << static_cast<float>(perLinkMaxLatency[i]) / nsScalingFactor
         << " ns" << std::endl;
      os << "   Min Latency       : " << static_cast<float>(perLinkMinLatency[i]) / nsScalingFactor
         << " ns" << std::endl;
    } else {
      os << "   Link Avg. Latency : -" << std::endl;
      os << "   Max Latency       : -" << std::endl;
      os << "   Min Latency       : -" << std::endl;
    }
  }

  float totalVaultBW = 0;
  uint64_t totalMovedBytes = 0;
  // NUM_QUADS x VAULTS_PER_QUAD is what the rules require NUM_VAULTS to equal.
  for (unsigned v = 0; v < cfg.NUM_QUADS * cfg.VAULTS_PER_QUAD; ++v) {
    // Each CAS counts as 32 bytes, and bytes per ns equal GB/s: 1000 CASs over 1000 ns give 32
    // GB/s.
    const float tsvBandwidth = static_cast<float>(perVaultCASs[v] * 32) / timeInNS;
    totalVaultBW += tsvBandwidth;
    totalMovedBytes += perVaultDataCount[v];
    os << "== Vault " << v << " at " << timeInNS << "ns" << std::endl;
    os << "\tBank Counts : [";
    for (const auto entry : perVaultPerBankCounters[v]) os << entry << " ";
    os << "]" << std::endl;
    os << "\tReads       : " << perVaultReads[v] << std::endl;
    os << "\tWrites      : " << perVaultWrites[v] << std::endl;
    os << "\tTotal       : " << perVaultReads[v] + perVaultWrites[v] << std::endl;
    if (toFile) {
      os << "\tCASs        : " << perVaultCASs[v] << " (" << perVaultCASs[v] * 32 << " bytes)"
         << std::endl;
      os << "\tTSV BW      : " << tsvBandwidth << " GB/s" << std::endl;
    } else {
      os << "\tVault BW    : " << tsvBandwidth << " GB/s" << std::endl;
    }
  }
  os << "===================" << std::endl;
  os << "  Total Vault BW    : " << totalVaultBW << std::endl;
  os << "  Total Bytes Moved : " << totalMovedBytes << std::endl;
}

} // namespace Orvane::Internal::QUOR2
