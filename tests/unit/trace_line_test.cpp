// Trace lines read on their own: what is a request, what is skipped with or
// without a word, and what is refused, naming the field.
#include "quor2_trace_reader.h"

#include <gtest/gtest.h>

#include <random>

using namespace Orvane::Internal::QUOR2;

namespace {
// The model's example line, with a dram value that fits a 2 GB device.
const char* const kExample = "id:0005,lnk:1,cmd:enu_write,vlt:8,bnk:4,dram:0x1E60,dbytes:128,nop:3";

// The example line with one field's value replaced.
std::string With(const std::string& field, const std::string& value) {
  std::string line = kExample;
  // Only the first "field:" match is replaced, so the field must be present in kExample and its
  // name must not end another field's name.
  const auto at = line.find(field + ":");
  const auto end = line.find(',', at);
  // When the field is last, as nop is, there is no following comma and the replacement runs to the
  // end of the line, so With("nop", "0") turns "nop:3" into "nop:0".
  return line.replace(at, (end == std::string::npos ? line.size() : end) - at, field + ":" + value);
}
} // namespace

// Expected addresses pack the fields as ((dram << 3 | bnk) << 4 | vlt) << 7: for the example,
// 0x1E60 << 3 | 4 = 0xF304, << 4 | 8 = 0xF3048, << 7 = 0x7982400.
TEST(TraceLine, RequestsAreReadAsTheFileSaysWithAWarningForTextAfterANumber) {
  const Config cfg;
  const struct {
    std::string line;
    uint64_t address;
    unsigned size;
    unsigned nops;
    size_t warnings;
  } cases[] = {
      {kExample, 0x7982400u, 128, 3, 0},
      {With("dram", "1E60"), 0x7982400u, 128, 3, 0},
      {With("dbytes", "64B"), 0x7982400u, 64, 3, 1},
      {With("nop", "0"), 0x7982400u, 128, 0, 0},
      {std::string(kExample) + ",more:1", 0x7982400u, 128, 3, 1},
      {With("dram", "0x7FFF"), (((0x7FFFull << 3 | 4) << 4) | 8) << 7, 128, 3, 0},
  };
  // Trailing text after a number ("64B") and an extra unknown field (",more:1") each add exactly
  // one warning but still leave a request.
  for (const auto& c : cases) {
    const TraceLine t = ParseTraceLine(c.line, cfg);
    ASSERT_EQ(t.kind, TraceLine::Request) << c.line << ": " << t.error;
    EXPECT_EQ(t.address, c.address) << c.line;
    EXPECT_EQ(t.size, c.size) << c.line;
    EXPECT_EQ(t.nops, c.nops) << c.line;
    EXPECT_EQ(t.warnings.size(), c.warnings) << c.line;
  }
}

// Blank, all-space and "//" lines are skipped with no warning, while plain text and a line with no
// comma are skipped with one warning each.
TEST(TraceLine, CommentsAndOnePieceLinesAreSkippedAndTextIsNotSkippedSilently) {
  const Config cfg;
  const std::pair<const char*, size_t> cases[] = {
      {"", 0}, {"   ", 0}, {"// id:1,lnk:0", 0}, {"hello world", 1}, {"id:1", 1}};
  for (const auto& [line, warnings] : cases) {
    const TraceLine t = ParseTraceLine(line, cfg);
    EXPECT_EQ(t.kind, TraceLine::Skip) << line;
    EXPECT_EQ(t.warnings.size(), warnings) << line;
  }
}

// Each refusal must name the offending field and carry error text; the expected message is the
// model's own first line, "Malformed" for a line too short to hold a command, or "" where the
// model has no message of its own.
TEST(TraceLine, WhatTheModelCannotHonourIsRefusedNamingTheField) {
  const Config cfg;
  const struct {
    std::string line;
    const char* field;
    const char* message; // the model's own first message line, or ""
  } cases[] = {
      {"id:1,lnk:0", "cmd", "Malformed"},
      {With("lnk", "4"), "lnk", "ERROR = Link address 4 not supported"},
      {With("lnk", "-1"), "lnk", "ERROR = Link address -1 not supported"},
      {With("lnk", ""), "lnk", ""},
      {With("cmd", "ENU_READ"), "cmd", "ERROR = Unknown command : ENU_READ"},
      {With("vlt", "abc"), "vlt", ""},
      {With("vlt", "16"), "vlt", "ERROR = Incorrect vault address : 16"},
      {With("vlt", "-2"), "vlt", "ERROR = Incorrect vault address : -2"},
      {With("bnk", "8"), "bnk", "ERROR = Incorrect bank address : 8"},
      // The model's own example asks for an address beyond 2 GB.
      {With("dram", "0x91E60"), "dram",
       "== ERROR - Address (0x247982400) outside of address space for 2GB QUOR"},
      {With("dram", "0x20000"), "dram",
       "== ERROR - Address (0x80002400) outside of address space for 2GB QUOR"},
      {With("dram", "0xFFFFFFFF"), "dram",
       "== ERROR - Address (0x3fffffffe400) outside of address space for 2GB QUOR"},
      {With("dram", "-5"), "dram", ""},
      {With("dram", "zz"), "dram", ""},
      {With("dram", "0xFFFFFFFFFFFFFFFFFF"), "dram", ""},
      {With("dbytes", "256"), "dbytes", "ERROR - Unsupported data size : 256"},
      {With("dbytes", "0"), "dbytes", "ERROR - Unsupported data size : 0"},
      {With("dbytes", "17"), "dbytes", "ERROR - Unsupported data size : 17"},
      {With("dbytes", "100"), "dbytes", "ERROR - Unsupported data size : 100"},
      {With("dbytes", "-64"), "dbytes", ""},
      {With("dbytes", ""), "dbytes", ""},
      {With("nop", "-1"), "nop", ""},
      {With("nop", "4294967295"), "nop", ""},
  };
  for (const auto& c : cases) {
    const TraceLine t = ParseTraceLine(c.line, cfg);
    ASSERT_EQ(t.kind, TraceLine::Refused) << c.line;
    EXPECT_EQ(t.field, c.field) << c.line;
    EXPECT_FALSE(t.error.empty()) << c.line;
    // malformed is checked first, so a malformed refusal compares as "Malformed" whatever messages
    // holds.
    const std::string first = t.malformed ? "Malformed" : t.messages.empty() ? "" : t.messages[0];
    EXPECT_EQ(first, c.message) << c.line;
  }
}

// Any line, however damaged, is a valid request, a skip or a refusal: a
// request never carries a size, null count or address the model cannot take.
// And the short way for the usual line reads every line as the full reading
// does, field for field.
TEST(TraceLine, DamagedLinesNeverBecomeRequestsTheModelCannotTake) {
  Config cfg;
  // A fixed seed keeps the 20000 damaged lines the same on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(7);
  // Every field is compared, including warnings and messages, so skipped and refused lines must
  // match the full reading too, not only requests.
  const auto sameAsInFull = [&cfg](const std::string& line, const TraceLine& t) {
    const TraceLine full = ParseTraceLineInFull(line, cfg);
    EXPECT_TRUE(t.kind == full.kind && t.link == full.link && t.read == full.read &&
                t.vault == full.vault && t.bank == full.bank && t.dram == full.dram &&
                t.size == full.size && t.nops == full.nops && t.address == full.address &&
                t.field == full.field && t.malformed == full.malformed &&
                t.messages == full.messages && t.error == full.error &&
                t.warnings == full.warnings && t.timePs == full.timePs)
        << line;
  };
  // The alphabet mixes digits, hex letters, separators, signs, whitespace and the "B" suffix, so
  // edits tend to produce lines that come close to parsing.
  const std::string alphabet = "0123456789abcdefxX:-,/ \t+.BzZ";
  for (unsigned i = 0; i < 20000; ++i) {
    std::string line = kExample;
    // Each line gets one to four edits, each an insert, delete or overwrite at a random position.
    const unsigned edits = 1 + rng() % 4;
    for (unsigned e = 0; e < edits; ++e) {
      // A position equal to the size allows an insert at the end; delete and overwrite are guarded
      // against it.
      const size_t at = rng() % (line.size() + 1);
      switch (rng() % 3) {
      case 0: line.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      case 1:
        if (at < line.size()) line.erase(at, 1);
        break;
      default:
        if (at < line.size()) line[at] = alphabet[rng() % alphabet.size()];
      }
    }
    // Alternating between 2 and 4 partitions checks both address limits used below: 2^31 and 2^32.
    cfg.NUM_PARTITIONS = i % 2 == 0 ? 2 : 4;
    const TraceLine t = ParseTraceLine(line, cfg);
    sameAsInFull(line, t);
    if (t.kind != TraceLine::Request) continue;
    // A request's size must be a multiple of 16 between 16 and 128.
    EXPECT_TRUE(t.size >= 16 && t.size <= 128 && t.size % 16 == 0) << line;
    EXPECT_LE(t.nops, kMaxTraceNops) << line;
    EXPECT_LT(t.address, uint64_t{1} << (cfg.NUM_PARTITIONS == 4 ? 32 : 31)) << line;
    EXPECT_LT(t.link, cfg.NUM_LINKS) << line;
    EXPECT_LT(t.vault, cfg.NUM_VAULTS) << line;
  }
}
