/*
 * Tests the QUOR2 trace reader on its own. Each scenario writes a trace file under the build tree,
 * builds a reader bound to a controller double and a probe on its done signal, and runs the
 * simulation. It then checks the requests the double recorded, the reader's counters and what was
 * printed. Each case runs inside EXPECT_EXIT, so a scenario is judged by the child's exit code and
 * by a regex searched in its stderr; an empty regex accepts any output. A line that fails to parse
 * can end a scenario before sc_start, while transport faults end it during the run.
 */
#include "doubles/source_doubles.h"
#include "quor2_trace_reader.h"
#include "support/scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

using namespace Orvane::Internal::QUOR2;
using namespace sc_core;
using quortest::CoutCapture;
using quortest::DoneProbe;
using quortest::RunScenario;
using quortest::SourceTargetDouble;

namespace {

// The model's example line, with a dram value that fits a 2 GB device.
const char* const kExample = "id:0005,lnk:1,cmd:enu_write,vlt:8,bnk:4,dram:0x1E60,dbytes:128,nop:3";

// Writes a trace under the build tree, named after the test, and returns its path.
std::string TraceFile(const std::string& name, const std::string& content) {
  // mkdir's result is ignored because the directory already exists after the first test.
  const std::string dir = std::string(QUORSIM_BINARY_DIR) + "/test_traces";
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name + ".txt";
  // trunc lets a test rewrite its own file. The stream closes when the function returns, so the
  // bytes are on disk before any reader opens the path. Writing to an existing path keeps the same
  // file, which CutShort relies on to change a file that readers already hold open.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return path;
}

std::string ThisTest() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Handles to one reader's heap objects; nothing here owns or deletes them.
struct Reader {
  quor2_trace_reader* reader;
  SourceTargetDouble* target;
  DoneProbe* probe;
};

// A reader bound to a controller double, with its done signal probed. Like the
// testbench's sources, everything lives until the process ends.
Reader AddReader(const Config& cfg, sc_clock& clock, unsigned id, const std::string* path) {
  // 32 bytes hold the longest name, "tracereader" plus an unsigned of up to ten digits and the
  // terminator, so snprintf never truncates. The buffer is reused for each module name.
  char name[32];
  std::snprintf(name, sizeof name, "tracereader%u", id);
  Reader r;
  // With no path, the reader takes its file name from the Config entry for its id, as the
  // TraceOpening and TraceShipped tests show.
  r.reader = path ? new quor2_trace_reader(name, id, *path, cfg)
                  : new quor2_trace_reader(name, id, cfg);
  std::snprintf(name, sizeof name, "target%u", id);
  r.target = new SourceTargetDouble(name);
  std::snprintf(name, sizeof name, "probe%u", id);
  r.probe = new DoneProbe(name);
  // The done signal is allocated on the heap because the reader and the probe keep using it after
  // this function returns.
  auto* done = new sc_signal<bool>();
  // All wiring is done here, before any sc_start, because SystemC only binds ports and sockets
  // during elaboration.
  r.reader->SetClock(&clock);
  r.reader->SetDone(done);
  r.reader->GetRequestSocket()->bind(r.target->socket);
  r.probe->in(*done);
  return r;
}

// Builds one reader with id 0 and its own clock at cfg.CORE_CLK. Scenarios with several readers
// create one clock and call AddReader instead.
Reader ReadTrace(const Config& cfg, const std::string& content) {
  const std::string path = TraceFile(ThisTest(), content);
  return AddReader(cfg, *new sc_clock("TestClock", cfg.CORE_CLK), 0, &path);
}

// The format help printed after a malformed line. Its example uses dram 0x91E60, not kExample's
// 0x1E60, so it cannot be built from kExample.
const char* const kMalformedTail =
    "\nProper Format : id:X,lnk:X,cmd:X,vlt:X,bnk:X,dram:0xX,dbytes:X,nop:X\n"
    "Example Line  : id:0005,lnk:1,cmd:enu_write,vlt:8,bnk:4,dram:0x91E60,dbytes:128,nop:3\n";

// Replays one bad line after a good one; the run must end with status 1.
void ReplayBadLine(const std::string& line) {
  // The good line after the bad one means a pass needs the reader to stop at the bad line, not at
  // the end of the file. SCN_CHECK(false) is reached only if nothing ended the run first.
  RunScenario([line] {
    Config cfg;
    ReadTrace(cfg, std::string(kExample) + "\n" + line + "\n" + kExample + "\n");
    sc_start(sc_time(1, SC_US));
    SCN_CHECK(false);
  });
}

} // namespace

TEST(TraceLines, ExampleLineIsA128ByteWriteOnLink1AfterThreeNulls) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                Reader r = ReadTrace(cfg, std::string(kExample) + "\n");
                CoutCapture out(true);
                sc_start(sc_time(1, SC_US));
                const auto& q = r.target->requests;
                SCN_CHECK_EQ(q.size(), 1u);
                // 1600 ps is when the reader first sends in these scenarios.
                SCN_CHECK_EQ(q[0].time, sc_time(1600, SC_PS));
                // Address from dram 0x1E60, bank 4 and vault 8 as ((dram << 3 | bank) << 4 |
                // vault) << 7: 0xF300 | 4 = 0xF304, then 0xF3040 | 8 = 0xF3048, then << 7 gives
                // 0x7982400.
                SCN_CHECK_EQ(q[0].address, 0x7982400u);
                SCN_CHECK_EQ(q[0].command, tlm::TLM_WRITE_COMMAND);
                SCN_CHECK_EQ(q[0].length, 128u);
                // The link number travels in the streaming width and the nop count in the
                // byte-enable length, so 1 and 3 here are lnk:1 and nop:3.
                SCN_CHECK_EQ(q[0].streamingWidth, 1u);
                SCN_CHECK_EQ(q[0].byteEnableLength, 3u);
                SCN_CHECK_EQ(q[0].atomic, -1);
                // The trailing newline is met only by the next, empty read:
                // no finish line, but done follows the response.
                SCN_CHECK_EQ(out.Text().find("finished issuing"), std::string::npos);
                SCN_CHECK_EQ(r.probe->rises.size(), 1u);
                // 11600 ps is 10000 ps after the request at 1600 ps; the same gap appears in the
                // parking and posted-write tests.
                SCN_CHECK_EQ(r.probe->rises[0], sc_time(11600, SC_PS));
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(TraceLines, LastLineWithoutNewlinePrintsTheFinishLine) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // The second kExample has no newline, so reading it reaches end of file and prints
                // the finish line at 1600 ps, unlike the test above.
                Reader r = ReadTrace(cfg, std::string(kExample) + "\n" + kExample);
                sc_start(sc_time(1, SC_US));
                SCN_CHECK_EQ(r.target->requests.size(), 2u);
                SCN_CHECK_EQ(r.probe->rises.size(), 1u);
                SCN_CHECK_EQ(r.probe->rises[0], sc_time(11600, SC_PS));
              }),
              ::testing::ExitedWithCode(0), "\n=\\[1600 ps\\]= TraceReader finished issuing\n");
}

TEST(TraceLines, CommentsBlankAndOnePieceLinesAreSkipped) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // Skipped: a comment, a blank line, "id:1" as one piece, plain words and a
                // commented-out request. Kept: id:3 despite the trailing " // x", and id:4 despite
                // an empty field and an extra more:1 after nop.
                Reader r = ReadTrace(cfg,
                                     "// header\n"
                                     "\n"
                                     "id:1\n"
                                     "just some words\n"
                                     "//id:2,lnk:0,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64,nop:0\n"
                                     "id:3,lnk:2,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64,nop:2 // x\n"
                                     "id:4,lnk:3,,cmd:enu_read,vlt:5,bnk:1,dram:3,dbytes:32,nop:0,more:1\n");
                sc_start(sc_time(1, SC_US));
                const auto& q = r.target->requests;
                SCN_CHECK_EQ(q.size(), 2u);
                SCN_CHECK_EQ(q[0].streamingWidth, 2u);
                SCN_CHECK_EQ(q[0].byteEnableLength, 2u);
                SCN_CHECK_EQ(q[0].command, tlm::TLM_READ_COMMAND);
                SCN_CHECK_EQ(q[1].streamingWidth, 3u);
                // id:4's address: dram 3, bank 1, vault 5 gives ((3 << 3 | 1) << 4 | 5) << 7 = (25
                // << 4 | 5) << 7 = 405 << 7 = 51840.
                SCN_CHECK_EQ(q[1].address, ((3u << 3 | 1u) << 4 | 5u) << 7);
                SCN_CHECK_EQ(q[1].length, 32u);
                // Only the two kept lines count as issued reads.
                SCN_CHECK_EQ(r.reader->issuedReads, 2u);
                SCN_CHECK_EQ(r.probe->rises.size(), 1u);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(TraceLines, ATraceWithNothingToSendEndsTheRunNamingTheFile) {
  // Empty, only comments and blanks, only CRLF blank lines, and only '#' lines: each leaves
  // nothing to send, so each exits 1 with the file's path in the message.
  for (const char* content : {"", "// nothing\n\n// here\n", "\r\n\r\n",
                              "# quorsim address trace\n# only comments\n"}) {
    EXPECT_EXIT(RunScenario([content] {
                  Config cfg;
                  ReadTrace(cfg, content);
                  sc_start(sc_time(1, SC_US));
                  SCN_CHECK(false);
                }),
                ::testing::ExitedWithCode(1),
                "ERROR - .*/ATraceWithNothingToSendEndsTheRunNamingTheFile.txt: no request to send")
        << content;
  }
}

// Readers of one file share its check; the same file with other bytes (even
// at the same size) or read with other settings is checked again. A file cut
// short under its readers ends the run rather than leaving them waiting.
TEST(TraceLines, ACheckIsSharedOnlyForTheSameBytesAndSettings) {
  enum Case { Shared, OtherSettings, CutShort };
  const auto run = [](Case which) {
    RunScenario([which] {
      Config cfg, oneLink;
      oneLink.NUM_LINKS = 1;
      const std::string two = std::string(kExample) + "\n" + kExample + "\n";
      const std::string path = TraceFile(ThisTest(), two);
      auto& clock = *new sc_clock("TestClock", cfg.CORE_CLK);
      Reader a = AddReader(cfg, clock, 0, &path);
      Reader b = AddReader(cfg, clock, 1, &path);
      // The first line turned into a comment, in a new file put in its place
      // (readers that have it open keep the old one), or cut off in place.
      const std::string changed = TraceFile(ThisTest() + "_new", "//" + two.substr(2));
      // CutShort rewrites the same path through TraceFile's trunc, so a and b later find only one
      // line where they counted two.
      if (which == CutShort)
        TraceFile(ThisTest(), std::string(kExample) + "\n");
      else
        std::rename(changed.c_str(), path.c_str());
      // c opens whatever file now sits at the path, so it counts one request line in every case.
      Reader c = AddReader(cfg, clock, 2, &path);
      // Same file but NUM_LINKS 1, so the file is checked again and kExample's lnk:1 is refused.
      if (which == OtherSettings) AddReader(oneLink, clock, 3, &path); // link 1 is refused
      // requestLines is already set before sc_start, so lines are counted when each reader is
      // built.
      SCN_CHECK_EQ(a.reader->requestLines, 2u);
      SCN_CHECK_EQ(b.reader->requestLines, 2u);
      SCN_CHECK_EQ(c.reader->requestLines, 1u);
      sc_start(sc_time(1, SC_US));
      // In Shared, b still sends two requests from the file it opened before the rename, and c
      // sends its one.
      SCN_CHECK_EQ(b.target->requests.size(), 2u);
      SCN_CHECK_EQ(c.target->requests.size(), 1u);
      SCN_CHECK_EQ(c.probe->rises.size(), 1u);
    });
  };
  EXPECT_EXIT(run(Shared), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run(OtherSettings), ::testing::ExitedWithCode(1), "Link address 1 not supported");
  EXPECT_EXIT(run(CutShort), ::testing::ExitedWithCode(1),
              "ERROR - .*ACheckIsSharedOnlyForTheSameBytesAndSettings.txt: changed while it was "
              "replayed \\(line 2 is gone\\)");
}

TEST(TraceLines, ALoneCarriageReturnEndsALine) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // Lines here end only at a bare '\r', so the comment and both requests must split
                // on it.
                Reader r = ReadTrace(
                    cfg, std::string("// c\r") + kExample +
                             "\rid:6,lnk:2,cmd:enu_read,vlt:1,bnk:0,dram:0,dbytes:16,nop:0\r");
                sc_start(sc_time(1, SC_US));
                const auto& q = r.target->requests;
                SCN_CHECK_EQ(q.size(), 2u);
                SCN_CHECK_EQ(r.probe->rises.size(), 1u);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(TraceMalformed, ABadLineEndsTheRunBeforeItStartsNamingFileLineAndField) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // The bad value is on the third line, counting the comment, so the message carries
                // ":3" and the field name vlt.
                ReadTrace(cfg, std::string(kExample) + "\n// c\n" +
                                   "id:1,lnk:0,cmd:enu_read,vlt:abc,bnk:0,dram:0,dbytes:64,nop:0\n");
                // With no sc_start, the error must come while the reader is being built.
                SCN_CHECK(false);
              }),
              ::testing::ExitedWithCode(1),
              "ERROR - .*/ABadLineEndsTheRunBeforeItStartsNamingFileLineAndField\\.txt:3: vlt: "
              "'abc' is not a number\n");
}

TEST(TraceLines, DramIsHexWithOrWithoutPrefixAndSizesStopAtTheFirstNonDigit) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // dram:1E60 without 0x is still read as hex, giving the same 0x7982400 as kExample
                // with bank 4 and vault 8; dbytes:64B reads as 64.
                Reader r = ReadTrace(cfg,
                                     "id:1,lnk:0,cmd:enu_read,vlt:8,bnk:4,dram:1E60,dbytes:64B,nop:0\n"
                                     "id:2,lnk:0,cmd:enu_read,vlt:8,bnk:4,dram:0x1E60,dbytes:64,nop:1\n");
                sc_start(sc_time(1, SC_US));
                const auto& q = r.target->requests;
                SCN_CHECK_EQ(q.size(), 2u);
                SCN_CHECK_EQ(q[0].address, 0x7982400u);
                SCN_CHECK_EQ(q[1].address, 0x7982400u);
                SCN_CHECK_EQ(q[0].length, 64u);
                SCN_CHECK_EQ(q[1].length, 64u);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(TraceLines, DebugEchoesEveryLineAndEachParse) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                cfg.TRACE_DEBUG = true;
                // The comment line is echoed too, but it gets no "==From Trace" line; only
                // requests are parsed.
                ReadTrace(cfg, std::string("// c\n") + kExample +
                                   "\nid:6,lnk:0,cmd:enu_read,vlt:1,bnk:0,dram:0,dbytes:16,nop:0\n");
                CoutCapture out(true);
                sc_start(sc_time(1, SC_US));
                // dram is echoed in lowercase hex whatever case it was written in. The full
                // address is padded to eight hex digits: vault 1 alone gives 1 << 7 = 0x80.
                const std::vector<std::string> expected = {
                    "Current Line : // c",
                    std::string("Current Line : ") + kExample,
                    "==From Trace : link [1] cmd [write] vault [8] bank [4] dram [0x1e60] size "
                    "[128 B] nops [3 B] full address : 0x07982400",
                    "Current Line : id:6,lnk:0,cmd:enu_read,vlt:1,bnk:0,dram:0,dbytes:16,nop:0",
                    "==From Trace : link [0] cmd [read] vault [1] bank [0] dram [0x0] size [16 B] "
                    "nops [0 B] full address : 0x00000080"};
                std::vector<std::string> echoed;
                // rfind(prefix, 0) == 0 is a prefix test, so all other output is dropped.
                for (const auto& l : out.Lines())
                  if (l.rfind("Current Line", 0) == 0 || l.rfind("==From", 0) == 0)
                    echoed.push_back(l);
                // Comparing sizes first catches an extra or missing echo; the loop bound keeps
                // indexing inside the shorter vector.
                SCN_CHECK_EQ(echoed.size(), expected.size());
                for (unsigned i = 0; i < echoed.size() && i < expected.size(); ++i)
                  SCN_CHECK_EQ(echoed[i], expected[i]);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(TraceLines, WindowsLineEndsAreReadWithoutTheCarriageReturn) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                cfg.TRACE_DEBUG = true;
                // CRLF endings, including a CRLF blank line, must parse like LF ones: kExample and
                // id:6 on link 2.
                Reader r = ReadTrace(
                    cfg, std::string("// c\r\n\r\n") + kExample +
                             "\r\nid:6,lnk:2,cmd:enu_read,vlt:1,bnk:0,dram:0,dbytes:16,nop:0\r\n");
                CoutCapture out(true);
                sc_start(sc_time(1, SC_US));
                const auto& q = r.target->requests;
                SCN_CHECK_EQ(q.size(), 2u);
                SCN_CHECK_EQ(q[0].address, 0x7982400u);
                SCN_CHECK_EQ(q[0].byteEnableLength, 3u);
                SCN_CHECK_EQ(q[1].streamingWidth, 2u);
                // No '\r' may reach the output, and the echoed kExample must end right after its
                // last character.
                SCN_CHECK_EQ(out.Text().find('\r'), std::string::npos);
                SCN_CHECK(out.Text().find(std::string("Current Line : ") + kExample + "\n") !=
                          std::string::npos);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(TraceLines, ParkedLinesResumeOnTheNextEdgeAfterEndReq) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                Reader r = ReadTrace(cfg, std::string(kExample) + "\n" + kExample + "\n" +
                                              kExample + "\n");
                r.target->parkEvery = 2;
                r.target->parkTime = sc_time(4000, SC_PS);
                sc_start(sc_time(1, SC_US));
                const auto& q = r.target->requests;
                SCN_CHECK_EQ(q.size(), 3u);
                SCN_CHECK_EQ(q[0].time, sc_time(1600, SC_PS));
                SCN_CHECK_EQ(q[1].time, sc_time(1600, SC_PS));
                // 1600 ps plus the 4000 ps parkTime is 5600 ps. The third line goes out at 6400
                // ps, the edge the test name says follows END_REQ.
                SCN_CHECK_EQ(q[2].time, sc_time(6400, SC_PS));
                SCN_CHECK_EQ(r.reader->issuedWrites, 3u);
                SCN_CHECK_EQ(r.probe->rises.size(), 1u);
                // 16400 ps is 6400 ps plus the same 10000 ps seen for a single request.
                SCN_CHECK_EQ(r.probe->rises[0], sc_time(16400, SC_PS));
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(TraceLines, RequestHandedStraightBackIsReportedAndTheNextLineFollows) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                Reader r = ReadTrace(cfg, std::string(kExample) + "\n" + kExample);
                // The double completes each request on the forward call. The reader reports each
                // one as an unknown response and goes on to the next line.
                r.target->completeRequests = true;
                sc_start(sc_time(1, SC_US));
                SCN_CHECK_EQ(r.target->requests.size(), 2u);
                // Neither handed-back request counts as issued.
                SCN_CHECK_EQ(r.reader->issuedRequests, 0u);
                // The memory manager's free list is non-null, so payloads were returned to it.
                SCN_CHECK(r.reader->memoryManager.free_list != nullptr);
              }),
              ::testing::ExitedWithCode(0),
              "=\\[1600 ps\\]= ERROR - Unknown TLM response in generator\n"
              "=\\[1600 ps\\]= ERROR - Unknown TLM response in generator\n");
}

TEST(TraceMalformed, IdAndLinkOnlyIsMalformed) {
  // id and link make two pieces, so the line is not skipped as a one-piece line but reported as
  // malformed.
  EXPECT_EXIT(ReplayBadLine("id:1,lnk:0"), ::testing::ExitedWithCode(1),
              std::string("\nError - Malformed line : id:1,lnk:0") + kMalformedTail);
}

TEST(TraceMalformed, LeadingSpaceBeforeAKeyIsMalformed) {
  // One space after a comma is enough to fail the format.
  EXPECT_EXIT(
      ReplayBadLine("id:1, lnk:0,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64,nop:0"),
      ::testing::ExitedWithCode(1),
      std::string("Malformed line : id:1, lnk:0,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64,nop:0") +
          kMalformedTail);
}

TEST(TraceMalformed, FieldsOutOfOrderOrWithWrongCaseAreMalformed) {
  // Three cases: vlt placed before cmd, the key LNK in capitals, and nop missing at the end.
  EXPECT_EXIT(ReplayBadLine("id:1,lnk:0,vlt:0,cmd:enu_read,bnk:0,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), std::string("vlt:0,cmd:enu_read") + ".*" +
                                                kMalformedTail);
  EXPECT_EXIT(ReplayBadLine("id:1,LNK:0,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), std::string("Malformed line : id:1,LNK:0") + ".*" +
                                                kMalformedTail);
  EXPECT_EXIT(ReplayBadLine("id:1,lnk:0,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64"),
              ::testing::ExitedWithCode(1), std::string("dbytes:64") + kMalformedTail);
}

TEST(TraceMalformed, EveryRangeCheckRefusesTooLargeAndNegativeValues) {
  const char* head = "id:1,";
  // Each pair puts one value just past its range and one negative; negatives are echoed as signed
  // numbers.
  EXPECT_EXIT(ReplayBadLine(std::string(head) + "lnk:4,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), "\nERROR = Link address 4 not supported\n");
  EXPECT_EXIT(ReplayBadLine(std::string(head) + "lnk:-1,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), "\nERROR = Link address -1 not supported\n");
  EXPECT_EXIT(ReplayBadLine(std::string(head) + "lnk:0,cmd:enu_read,vlt:16,bnk:0,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), "\nERROR = Incorrect vault address : 16\n");
  EXPECT_EXIT(ReplayBadLine(std::string(head) + "lnk:0,cmd:enu_read,vlt:-2,bnk:0,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), "\nERROR = Incorrect vault address : -2\n");
  EXPECT_EXIT(ReplayBadLine(std::string(head) + "lnk:0,cmd:enu_read,vlt:15,bnk:8,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), "\nERROR = Incorrect bank address : 8\n");
  EXPECT_EXIT(ReplayBadLine(std::string(head) + "lnk:0,cmd:enu_read,vlt:15,bnk:-1,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), "\nERROR = Incorrect bank address : -1\n");
}

TEST(TraceMalformed, CommandIsComparedWholeAndCaseSensitively) {
  // Both a case change and an extra trailing letter make the command unknown.
  EXPECT_EXIT(ReplayBadLine("id:1,lnk:0,cmd:ENU_READ,vlt:0,bnk:0,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), "\nERROR = Unknown command : ENU_READ\n");
  EXPECT_EXIT(ReplayBadLine("id:1,lnk:0,cmd:enu_reads,vlt:0,bnk:0,dram:0,dbytes:64,nop:0"),
              ::testing::ExitedWithCode(1), "\nERROR = Unknown command : enu_reads\n");
}

TEST(TraceMalformed, SmallerLinkCountNarrowsTheLinkCheck) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // With NUM_LINKS 2, link 2 is refused, though the default accepts link 3 as in the
                // skipped-lines test.
                cfg.NUM_LINKS = 2;
                ReadTrace(cfg, "id:1,lnk:2,cmd:enu_read,vlt:0,bnk:0,dram:0,dbytes:64,nop:0\n");
                sc_start(sc_time(1, SC_US));
              }),
              ::testing::ExitedWithCode(1), "\nERROR = Link address 2 not supported\n");
}

TEST(TraceFaults, WriteResponseUnderPostedWritesEndsTheRun) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // The reader posts writes, but the double still answers the write at 11600 ps,
                // which ends the run.
                cfg.POSTED_WRITES = true;
                ReadTrace(cfg, std::string(kExample) + "\n");
                sc_start(sc_time(1, SC_US));
                SCN_CHECK(false);
              }),
              ::testing::ExitedWithCode(1),
              "\n=\\[11600 ps\\]= ERROR - Received a WRITE response to TraceReader who is not "
              "expecting them\n");
}

TEST(TraceFaults, PostedWritesAreNotAwaited) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                cfg.POSTED_WRITES = true;
                Reader r = ReadTrace(
                    cfg, std::string(kExample) +
                             "\nid:6,lnk:2,cmd:enu_read,vlt:1,bnk:0,dram:0,dbytes:16,nop:0");
                // With both sides posting writes, done rises once at 11600 ps. The finish line
                // prints because the last line has no newline.
                r.target->postedWrites = true;
                sc_start(sc_time(1, SC_US));
                SCN_CHECK_EQ(r.probe->rises.size(), 1u);
                SCN_CHECK_EQ(r.probe->rises[0], sc_time(11600, SC_PS));
              }),
              ::testing::ExitedWithCode(0), "TraceReader finished issuing\n");
}

TEST(TraceFaults, UnknownPhaseOnTheBackwardPathEndsTheRun) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                Reader r = ReadTrace(cfg, std::string(kExample) + "\n");
                // END_RESP is not a phase the reader accepts on the backward path, so the answer
                // at 11600 ps ends the run.
                r.target->responsePhase = tlm::END_RESP;
                sc_start(sc_time(1, SC_US));
                SCN_CHECK(false);
              }),
              ::testing::ExitedWithCode(1),
              "\n=\\[11600 ps\\]= ERROR - Unrecognized phase in nb_transport_bw in TraceReader\n");
}

TEST(TraceOpening, MissingNamedFileEndsTheRun) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // The constructor opens the file itself, so the run ends without sc_start.
                new quor2_trace_reader("tracereader0", 0, "/nonexistent/trace.txt", cfg);
                SCN_CHECK(false);
              }),
              ::testing::ExitedWithCode(1),
              "\nCould not open trace file : '/nonexistent/trace.txt'\n");
}

TEST(TraceOpening, ConfiguredFileIsAnnouncedAndAMissingOneEndsTheRun) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                cfg.TRACE_FILENAME_2 = "/nonexistent/two.txt";
                // Reader id 2 takes TRACE_FILENAME_2 and announces it before failing to open it.
                new quor2_trace_reader("tracereader2", 2, cfg);
                SCN_CHECK(false);
              }),
              ::testing::ExitedWithCode(1),
              "\n== TraceReader - Opening trace file : /nonexistent/two.txt\n"
              "== ERROR - Could not open trace file : '/nonexistent/two.txt'\n");
}

TEST(TraceOpening, AFifthReaderIsRefused) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                // Id 4 is refused at construction.
                new quor2_trace_reader("tracereader4", 4, cfg);
                SCN_CHECK(false);
              }),
              ::testing::ExitedWithCode(1),
              "\nERROR - Too many trace readers!!!  Please pick up to a max of 4\n");
}

TEST(TraceShipped, DefaultTraceReplaysToCompletionOnFourReaders) {
  EXPECT_EXIT(RunScenario([] {
                Config cfg;
                const std::string path = std::string(QUORSIM_SOURCE_DIR) + "/traces/test.txt";
                // All four readers replay the same shipped file through their Config names, with
                // nullptr passed as the path.
                cfg.TRACE_FILENAME_0 = cfg.TRACE_FILENAME_1 = path;
                cfg.TRACE_FILENAME_2 = cfg.TRACE_FILENAME_3 = path;
                auto* clock = new sc_clock("TestClock", cfg.CORE_CLK);
                std::vector<Reader> readers;
                for (unsigned i = 0; i < 4; ++i) readers.push_back(AddReader(cfg, *clock, i, nullptr));
                sc_start(sc_time(1, SC_MS));
                unsigned links = 0, reads = 0, writes = 0, nops = 0;
                for (const Reader& r : readers) {
                  // Since the file is the same, every reader sends the same count, at least 30.
                  SCN_CHECK(r.target->requests.size() >= 30);
                  SCN_CHECK_EQ(r.target->requests.size(), readers[0].target->requests.size());
                  SCN_CHECK_EQ(r.probe->rises.size(), 1u);
                  // Every request received a read or a write response.
                  SCN_CHECK_EQ(r.reader->readResponses + r.reader->writeResponses,
                               r.target->requests.size());
                  for (const auto& q : r.target->requests) {
                    // Addresses stay below 1 << 31, the 2 GB bound that kExample's note refers to.
                    SCN_CHECK(q.address < (uint64_t{1} << 31));
                    SCN_CHECK(q.length >= 16 && q.length <= 128 && q.length % 16 == 0);
                    // Bit n marks link n, so 15 means links 0 to 3 all appeared.
                    links |= 1u << q.streamingWidth;
                    reads += q.command == tlm::TLM_READ_COMMAND;
                    writes += q.command == tlm::TLM_WRITE_COMMAND;
                    nops += q.byteEnableLength > 0;
                  }
                }
                SCN_CHECK_EQ(links, 15u);
                SCN_CHECK(reads > 0 && writes > 0 && nops > 0);
              }),
              ::testing::ExitedWithCode(0),
              "== TraceReader - Opening trace file : .*/traces/test.txt\n");
}
