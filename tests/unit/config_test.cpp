// The configuration record: defaults and derived keys, the listing, the option
// map, clock-period arithmetic, and the small helpers that come with it.
#include "support/temp_dir.h"

#include "quor2_ordered_event.h"
#include "quor2_utils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

using namespace Orvane::Internal::QUOR2;
using sc_core::SC_NS;
using sc_core::SC_PS;
using sc_core::sc_time;

namespace {

// Splits on newlines with getline, so the listing's final newline adds no empty entry; the listing
// tests count keys by the size of this vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// With onlyNonDefault true, print gives only the keys a file set, each marked "[*] ", as the
// listing tests below show.
std::string Listing(const Config& cfg, bool onlyNonDefault) {
  std::ostringstream os;
  cfg.print(os, onlyNonDefault);
  return os.str();
}

// Reads a configuration file the way the entry does.
void Load(Config& cfg, const std::string& content) {
  // The reader is built and called as the entry does it, with finish after readFile; the
  // derived-key test depends on values set by the file being in force when the derived keys are
  // computed.
  quortest::TempDir dir;
  IniReader reader(true, false);
  reader.readFile(dir.Write("run.ini", content), cfg);
  reader.finish(cfg);
}

} // namespace

// ---------------------------------------------------------------------------
// Defaults and derived keys

TEST(ConfigDerivedKeys, DefaultsFollowTheirFormulas) {
  // Defaults built with no file; the derived times are whole multiples of DRAM_tCK 0.8 ns (BL 3.2
  // = 4 cycles, tRC 35.2 = 44, tCCDRP 6.4 = 8).
  Config cfg;
  EXPECT_EQ(cfg.psScaleFactor, 1u);
  // 409.6 ns is 512 cycles of 0.8 ns and 102.4 ns is 128, so the priority time is four times the
  // wait.
  EXPECT_EQ(cfg.BUFFER_PRIORITY_TIME, sc_time(409.6, SC_NS));
  EXPECT_EQ(cfg.BUFFER_PRIORITY_WAIT, sc_time(102.4, SC_NS));
  EXPECT_EQ(cfg.DRAM_tCK, sc_time(0.8, SC_NS));
  EXPECT_EQ(cfg.BL, sc_time(3.2, SC_NS));
  EXPECT_EQ(cfg.tCMD, sc_time(0.8, SC_NS));
  EXPECT_EQ(cfg.tRC, sc_time(35.2, SC_NS));
  EXPECT_EQ(cfg.tCCD, sc_time(3.2, SC_NS));
  EXPECT_EQ(cfg.tCCDRP, sc_time(6.4, SC_NS));
  EXPECT_EQ(cfg.tCCDWP, sc_time(4.8, SC_NS));
  EXPECT_EQ(cfg.RD_TO_WR_SAME, sc_time(8.0, SC_NS));
  EXPECT_EQ(cfg.RD_TO_WR_DIFF, sc_time(8.0, SC_NS));
  // WR_TO_RD_SAME subtracts UI, WR_TO_RD_DIFF subtracts tAA.
  EXPECT_EQ(cfg.WR_TO_RD_SAME, sc_time(19.2, SC_NS));
  EXPECT_EQ(cfg.WR_TO_RD_DIFF, sc_time(4.8, SC_NS));
}

// A bare number in the file is taken as nanoseconds: "BL = 4" gives 4 ns.
TEST(ConfigDerivedKeys, FileMaySetADerivedKeyDirectly) {
  Config cfg;
  Load(cfg, "BL = 4\ntRAS = 30\n");
  EXPECT_EQ(cfg.BL, sc_time(4, SC_NS));
  EXPECT_EQ(cfg.tRAS, sc_time(30, SC_NS));
  // Computed after the file from the values in force: tRAS + tRP, and with
  // the file's BL, tAA + BL + tRTW - tWL.
  EXPECT_EQ(cfg.tRC, sc_time(42.8, SC_NS));
  // Only BL changed among RD_TO_WR_SAME's terms: 3.2 to 4 ns raises it by 0.8, from 8.0 to 8.8.
  // tRC 42.8 with tRAS 30 means tRP is 12.8, so the default tRAS is 35.2 - 12.8 = 22.4.
  EXPECT_EQ(cfg.RD_TO_WR_SAME, sc_time(8.8, SC_NS));
}

// ---------------------------------------------------------------------------
// Listing

TEST(ConfigListing, AllKeysInTableOrderWithTypesAndValueForms) {
  Config cfg;
  const auto lines = Lines(Listing(cfg, false));
  // With no file, 140 keys are listed, beginning with SIM_TIME in table order; times print in
  // their own unit (100 us, 4800 ps).
  ASSERT_EQ(lines.size(), 140u);
  EXPECT_EQ(lines.front(), "[sc_time]: 'SIM_TIME'=100 us");
  EXPECT_EQ(lines[1], "[unsigned]: 'NUM_GENERATORS'=4");
  EXPECT_EQ(lines[3], "[bool]: 'ALIGNED_32B'=1");
  EXPECT_EQ(lines[6], "[bool]: 'USE_TRACE'=0");
  EXPECT_EQ(lines[7], "[string]: 'TRACE_FILENAME_0'=traces/test.txt");
  EXPECT_EQ(lines.back(), "[sc_time]: 'WR_TO_RD_DIFF'=4800 ps");
  // A key that is absent returns "missing KEY", so a failing comparison names the key.
  auto find = [&](const std::string& key) {
    for (const auto& l : lines)
      if (l.find("'" + key + "'=") != std::string::npos) return l;
    return std::string("missing ") + key;
  };
  EXPECT_EQ(find("LINK_SPEED"), "[float]: 'LINK_SPEED'=15");
  EXPECT_EQ(find("CORE_CLK"), "[sc_time]: 'CORE_CLK'=1600 ps");
  EXPECT_EQ(find("REFRESH_ENABLED"), "[bool]: 'REFRESH_ENABLED'=1");
  EXPECT_EQ(find("STATS_FILENAME"), "[string]: 'STATS_FILENAME'=stats.txt");
  EXPECT_EQ(find("MAX_REQUEST_SIZE"), "[unsigned]: 'MAX_REQUEST_SIZE'=128");
  EXPECT_EQ(find("TSV_WIDTH"), "[unsigned]: 'TSV_WIDTH'=32");
  EXPECT_EQ(find("Tj"), "[unsigned]: 'Tj'=85");
  // rfind with position 0 tests for a prefix: no line carries the "[*] " marker when nothing was
  // set.
  for (const auto& l : lines) EXPECT_NE(l.rfind("[*] ", 0), 0u) << l;
}

TEST(ConfigListing, OnlyTheKeyTheFileSetCarriesTheMarker) {
  Config cfg;
  Load(cfg, "NUM_REQUESTS = 500\n");
  const auto lines = Lines(Listing(cfg, false));
  ASSERT_EQ(lines.size(), 140u);
  int marked = 0;
  for (const auto& l : lines) {
    if (l.rfind("[*] ", 0) == 0) {
      ++marked;
      EXPECT_EQ(l, "[*] [unsigned]: 'NUM_REQUESTS'=500");
    }
  }
  EXPECT_EQ(marked, 1);
  // The non-default listing is exactly the one marked line with its newline.
  EXPECT_EQ(Listing(cfg, true), "[*] [unsigned]: 'NUM_REQUESTS'=500\n");
}

TEST(ConfigListing, LaterKeysAreListedOnlyWhenSetAfterTheOthers) {
  Config cfg;
  Load(cfg, "DRAM_TRACE_FILE = cmds.csv\nRANDOM_SEED = 7\n");
  const auto lines = Lines(Listing(cfg, false));
  // The two later keys add two lines after the 140, following WR_TO_RD_DIFF. RANDOM_SEED comes
  // first although the file sets it second, so their order is the table's, not the file's.
  ASSERT_EQ(lines.size(), 142u);
  EXPECT_EQ(lines[139], "[sc_time]: 'WR_TO_RD_DIFF'=4800 ps");
  EXPECT_EQ(lines[140], "[*] [unsigned]: 'RANDOM_SEED'=7");
  EXPECT_EQ(lines[141], "[*] [string]: 'DRAM_TRACE_FILE'=cmds.csv");
  EXPECT_EQ(cfg.RANDOM_SEED, 7u);
  // STATS_JSON, another later key, was not set; it keeps its empty value and is not listed.
  EXPECT_EQ(cfg.STATS_JSON, "");
}

TEST(ConfigListing, OnlyNonDefaultIsEmptyWithoutAFile) {
  Config cfg;
  EXPECT_EQ(Listing(cfg, true), "");
}

TEST(ConfigListing, BoolSetByFilePrintsAsOneOrZero) {
  Config cfg;
  // ALIGNED_32B precedes DUMP_STATE because of table order; booleans print as 1 and 0, not as the
  // file's true and false.
  Load(cfg, "DUMP_STATE = true\nALIGNED_32B = false\n");
  EXPECT_EQ(Listing(cfg, true),
            "[*] [bool]: 'ALIGNED_32B'=0\n[*] [bool]: 'DUMP_STATE'=1\n");
}

// Non-default precision, fixed notation and fill are set first, so a printer that changed and did
// not restore any of them would fail.
TEST(ConfigListing, PrinterLeavesTheStreamFormattingAsItFoundIt) {
  Config cfg;
  std::ostringstream os;
  os.precision(3);
  os.setf(std::ios::fixed, std::ios::floatfield);
  os.fill('*');
  const auto flags = os.flags();
  cfg.print(os, false);
  EXPECT_EQ(os.precision(), 3);
  EXPECT_EQ(os.flags(), flags);
  EXPECT_EQ(os.fill(), '*');
}

// ---------------------------------------------------------------------------
// Option map

TEST(ConfigOptionMap, EveryKeyIsAnOptionStartingAtZero) {
  Config cfg;
  // The 140 listed keys and the 14 listed only when set.
  EXPECT_EQ(cfg.optionMap.size(), 168u);
  EXPECT_TRUE(cfg.hasOption("SIM_TIME"));
  EXPECT_TRUE(cfg.hasOption("tRCDr"));
  // Lookup is case-sensitive: "trcdr" does not match "tRCDr".
  EXPECT_FALSE(cfg.hasOption("trcdr"));
  EXPECT_FALSE(cfg.hasOption("NO_SUCH_KEY"));
  // Each count starts at 0; markUpdated raises it and the listing marks keys whose count is
  // nonzero.
  for (const auto& entry : cfg.optionMap) EXPECT_EQ(entry.second, 0u) << entry.first;
}

TEST(ConfigOptionMap, MarkUpdatedCountsKnownKeysAndIgnoresOthers) {
  Config cfg;
  // Each call adds one, so two calls give 2; an unknown key is neither counted nor added, and the
  // map stays at 168 entries.
  cfg.markUpdated("NUM_LINKS");
  cfg.markUpdated("NUM_LINKS");
  cfg.markUpdated("NO_SUCH_KEY");
  EXPECT_EQ(cfg.optionMap.at("NUM_LINKS"), 2u);
  EXPECT_EQ(cfg.optionMap.size(), 168u);
  EXPECT_FALSE(cfg.hasOption("NO_SUCH_KEY"));
}

// ---------------------------------------------------------------------------
// Period arithmetic

TEST(ConfigDelayUntilNextPeriod, WholePeriodOnAnEdgeRemainderOtherwise) {
  // The delay is the period minus time mod period, except that a time on an edge waits a whole
  // period: 1700 gives 1600 - 100 = 1500, 3199 gives 1, and 0 and 3200 give 1600.
  Config cfg;
  const sc_time period(1600, SC_PS);
  EXPECT_EQ(cfg.delayUntilNextPeriod(sc_time(1600, SC_PS), period), sc_time(1600, SC_PS));
  EXPECT_EQ(cfg.delayUntilNextPeriod(sc_time(1700, SC_PS), period), sc_time(1500, SC_PS));
  EXPECT_EQ(cfg.delayUntilNextPeriod(sc_core::SC_ZERO_TIME, period), sc_time(1600, SC_PS));
  EXPECT_EQ(cfg.delayUntilNextPeriod(sc_time(3199, SC_PS), period), sc_time(1, SC_PS));
  EXPECT_EQ(cfg.delayUntilNextPeriod(sc_time(3200, SC_PS), period), sc_time(1600, SC_PS));
}

// These helpers use the default clock of 1600 ps (CORE_CLK in the listing): 3200 is two cycles,
// and 1700 lies 100 ps past an edge.
TEST(ConfigDelayUntilNextPeriod, BoundaryHelpersAgree) {
  Config cfg;
  EXPECT_TRUE(cfg.isOnClockCycleBoundary(sc_time(3200, SC_PS)));
  EXPECT_FALSE(cfg.isOnClockCycleBoundary(sc_time(3199, SC_PS)));
  EXPECT_EQ(cfg.delayUntilNextClock(sc_time(1700, SC_PS)), sc_time(1500, SC_PS));
}

// ---------------------------------------------------------------------------
// Helpers

// The 32-bit shortcut gives the 64-bit quotient and remainder on both sides of
// 2^32, for time values and for periods.
TEST(TimeDivision, AgreesWithSixtyFourBitsAcrossTheThirtyTwoBitEdge) {
  using Orvane::Internal::QUOR2::TimeQuotient;
  using Orvane::Internal::QUOR2::TimeRemainder;
  // Fixed seed, so any failing pair recurs on every run.
  std::mt19937_64 rng(5);
  const uint64_t edge = uint64_t{1} << 32;
  for (unsigned trial = 0; trial < 100000; ++trial) {
    // trial % 4 chooses the dividend: small values, just below 2^32, just above it, or any
    // magnitude from shifting a 64-bit draw right by 0 to 63 bits.
    const uint64_t near[] = {rng() % 2000000, edge - 1 - rng() % 5000, edge + rng() % 5000,
                             rng() >> (rng() % 64)};
    const uint64_t a = near[trial % 4];
    // Every eighth divisor lies between 2^32 - 1 and 2^32 + 2; the rest lie between 1 and 10000.
    // The added 1 keeps the divisor from being zero.
    const uint64_t b = 1 + (trial % 8 == 0 ? edge - 2 + rng() % 4 : rng() % 10000);
    ASSERT_EQ(TimeQuotient(a, b), a / b) << a << " / " << b;
    ASSERT_EQ(TimeRemainder(a, b), a % b) << a << " % " << b;
  }
}

// This log2 rounds up: 5 gives 3 because 2^3 covers it, 8193 gives 14, and 2^63 + 1 gives 64; 0
// and 1 both give 0.
TEST(CeilingLog2, SmallestPowerThatCovers) {
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(0), 0u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(1), 0u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(2), 1u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(3), 2u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(4), 2u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(5), 3u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(8192), 13u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(8193), 14u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2(uint64_t{1} << 63), 63u);
  EXPECT_EQ(Orvane::Internal::QUOR2::log2((uint64_t{1} << 63) + 1), 64u);
}

// Lines read in blocks are the lines read one by one, whatever the ends
// ("\n", "\r\n", a lone "\r", none at the end) and wherever a block ends,
// taken as strings or as views, in any mix.
TEST(TextLines, GiveTheLinesReadTextLineGivesAcrossBlockEnds) {
  // Each trial builds up to 39 random characters mixing text, commas, spaces and both line-end
  // characters, so "\r\n", a lone "\r" and empty lines all occur.
  std::mt19937 rng(3);
  const char pieces[] = {'a', 'b', ',', ' ', '\n', '\r'};
  for (unsigned trial = 0; trial < 2000; ++trial) {
    std::string text;
    for (unsigned n = rng() % 40; n > 0; --n) text += pieces[rng() % sizeof pieces];
    std::istringstream one(text), blocks(text);
    // Blocks of 1 to 5 bytes place block ends inside lines and between the '\r' and '\n' of a
    // pair.
    TextLines lines(blocks, 1 + rng() % 5);
    std::string expected, line;
    std::string_view view;
    // Each call picks Next or NextView at random; the view is copied into line at once, so both
    // forms are compared the same way.
    const auto next = [&] {
      if (rng() % 2 == 0) return lines.Next(line);
      const bool got = lines.NextView(view);
      line = view;
      return got;
    };
    while (ReadTextLine(one, expected)) {
      ASSERT_TRUE(next()) << trial;
      EXPECT_EQ(line, expected) << trial;
    }
    // Once the one-by-one reader is done, the block reader must report its end too, with no extra
    // line.
    EXPECT_FALSE(next()) << trial;
  }
}

// The separator argument is a set of characters (" \t" splits on either). Runs of separators merge
// into one, and a separator at either end gives an empty piece; "all" is the largest unsigned
// long, so the pieces are not bounded.
TEST(StringSplit, SeparatorRunsMergeAndEndsGiveEmptyPieces) {
  using L = std::list<std::string>;
  const unsigned long all = static_cast<unsigned long>(-1);
  EXPECT_EQ(split("a;;b;", ";", all), (L{"a", "b", ""}));
  EXPECT_EQ(split("", "=", all), (L{""}));
  EXPECT_EQ(split(";x", ";", all), (L{"", "x"}));
  EXPECT_EQ(split("abc", "=", all), (L{"abc"}));
  EXPECT_EQ(split("A==B", "=", all), (L{"A", "B"}));
  EXPECT_EQ(split("A=B=C", "=", all), (L{"A", "B", "C"}));
  EXPECT_EQ(split("k=", "=", all), (L{"k", ""}));
  EXPECT_EQ(split("a b\tc", " \t", all), (L{"a", "b", "c"}));
}

// maxsplit bounds the number of pieces, not the number of splits: 2 gives two pieces with the rest
// kept whole, and 1 and 0 both leave the string as it is.
TEST(StringSplit, MaxsplitBoundsThePieces) {
  using L = std::list<std::string>;
  EXPECT_EQ(split("a=b=c", "=", 2), (L{"a", "b=c"}));
  EXPECT_EQ(split("a=b=c", "=", 1), (L{"a=b=c"}));
  EXPECT_EQ(split("a=b=c", "=", 0), (L{"a=b=c"}));
}

// Only the given characters are removed: with " \t", a trailing '\r' stays.
TEST(StringStrip, RemovesOnlyTheGivenCharactersAtBothEnds) {
  EXPECT_EQ(strip(" \t inner text\t \t", " \t"), "inner text");
  EXPECT_EQ(strip(" \t\t ", " \t"), "");
  EXPECT_EQ(strip("", " \t"), "");
  EXPECT_EQ(strip("value\r", " \t"), "value\r");
  EXPECT_EQ(strip("xxaxx", "x"), "a");
}

// The largest uint64_t value parses exactly, with no overflow at the top.
TEST(ConvertUint64, ParsesDecimalDigits) {
  uint64_t v = 0;
  convert_uint64_t(v, "18446744073709551615", "max");
  EXPECT_EQ(v, 18446744073709551615ull);
  convert_uint64_t(v, "42", "small");
  EXPECT_EQ(v, 42u);
}

// The child flushes stdout, then points it at stderr, so the message is matched whichever stream
// it is written to; the exit code must be 1.
TEST(ConvertUint64, NonDigitEndsTheRunWithItsLineAndStatusOne) {
  EXPECT_EXIT(
      {
        std::cout.flush();
        dup2(2, 1);
        uint64_t v = 0;
        convert_uint64_t(v, "12a4", "address");
      },
      ::testing::ExitedWithCode(1), "ERROR: Non-digit character found: address : 12a4\n");
}

// A second call on a directory that already exists must succeed and leave it in place.
TEST(ConfirmDirectory, CreatesAMissingDirectoryAndAcceptsAnExistingOne) {
  quortest::TempDir dir;
  const std::string sub = dir.File("out");
  confirm_directory_exists(sub);
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  confirm_directory_exists(sub);
  EXPECT_TRUE(std::filesystem::is_directory(sub));
}

// The process must end by SIGABRT; the pattern escapes the final '.' and anchors it with '$'.
TEST(ConfirmDirectory, UncreatablePathAbortsWithItsLine) {
  EXPECT_EXIT(
      {
        std::cout.flush();
        dup2(2, 1);
        confirm_directory_exists("/nonexistent-quorsim-parent/child");
      },
      ::testing::KilledBySignal(SIGABRT),
      "system command to confirm directory /nonexistent-quorsim-parent/child exists has "
      "failed\\.$");
}

// Options that stand for keys may come anywhere, joined by '=' or not, and end
// as overrides after those of KEY=VALUE; a missing value is an error.
TEST(CommandLine, KeyOptionsBecomeOverrides) {
  struct Case {
    std::vector<const char*> args;
    CommandLine::Action action;
    std::vector<std::pair<std::string, std::string>> overrides;
  };
  // "--epoch-ns 500" comes before SIM_TIME=10 yet its override comes after. "--progress" takes no
  // value and sets "true"; both "--x v" and "--x=v" forms are used. A value missing at the end, or
  // empty after '=', is an error.
  const Case cases[] = {
      {{"a.ini", "--epoch-ns", "500", "SIM_TIME=10"},
       CommandLine::Run,
       {{"SIM_TIME", "10"}, {"EPOCH_NS", "500"}}},
      {{"--progress", "a.ini", "--epochs=e.csv", "--stats-json", "s.json"},
       CommandLine::Run,
       {{"PROGRESS", "true"}, {"EPOCH_FILE", "e.csv"}, {"STATS_JSON", "s.json"}}},
      {{"--stats-json=x.json"}, CommandLine::Run, {{"STATS_JSON", "x.json"}}},
      {{"a.ini", "--epoch-ns"}, CommandLine::Error, {}},
      {{"a.ini", "--epochs="}, CommandLine::Error, {}},
  };
  for (const Case& c : cases) {
    // argv[0] is the program name, as main receives it, so the parser sees only the cases'
    // arguments after it.
    std::vector<const char*> argv = {"quorsim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(cl.action, c.action) << c.args.front();
    // For errors only the presence of a message is checked, not its text.
    if (c.action == CommandLine::Run) EXPECT_EQ(cl.overrides, c.overrides) << c.args.front();
    else EXPECT_FALSE(cl.error.empty());
  }
}
