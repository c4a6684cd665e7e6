// Hosts of standard tlm_utils sockets only (streaming width = data length, no
// extension) drive the cube under STORE_DATA from several threads at once,
// through blocking calls (no memory manager) or non-blocking ones (with one).
// Every byte read back is the byte written, debug reads agree, the requests
// spread over all links, the latencies the host sees are the statistics
// file's, and although the requests scatter over the whole device the store
// holds only the pages written. One simulation per death-test child.
#define SC_INCLUDE_DYNAMIC_PROCESSES
#include "support/scenario.h"
#include "support/temp_dir.h"

#include "kvl_memory_manager.h"
#include "quor2_cube.h"
#include "quor2_data_store.h"
#include "quor2_quad.h"
#include "quor2_quor_controller.h"
#include "quor2_quor_wrapper.h"
#include "quor2_run_end.h"
#include "quor2_slice.h"
#include "quor2_utils.h"
#include "quor2_vault_controller.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tlm_utils/simple_initiator_socket.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

using namespace Orvane::Internal::QUOR2;
using quortest::RunScenario;

namespace {
constexpr unsigned kRequestsPerThread = 24;

// One host variant: blocking calls or non-blocking ones, posted writes or not, and how many
// threads, each with its own socket and controller target socket.
struct Case {
  const char* name;
  bool blocking;
  bool posted;
  unsigned threads;
};

struct Request {
  uint64_t address;
  unsigned length;
};

// Thread t's requests: 16 to 128 bytes at 128-byte blocks scattered over the
// whole device, no block twice in the run.
std::vector<Request> Plan(const Config& cfg, unsigned t, unsigned threads) {
  std::mt19937_64 draw(t + 1);
  // Picks per thread how many slots each of its requests may land in, so the largest block
  // ((spread-1)*threads+threads-1)*kRequestsPerThread+23 stays below the device's block count;
  // with a 4 GiB device, 128-byte blocks and 2 threads, spread is 33554432/48 = 699050.
  const uint64_t spread = DeviceBytes(cfg) / cfg.MAX_BLOCK_SIZE / (threads * kRequestsPerThread);
  std::vector<Request> plan;
  for (unsigned k = 0; k < kRequestsPerThread; ++k) {
    // Block modulo kRequestsPerThread is k and the quotient modulo threads is t, so no two
    // requests of a run, in one thread or across threads, share a block.
    const uint64_t block = ((draw() % spread) * threads + t) * kRequestsPerThread + k;
    // Lengths are multiples of 16 from 16 to 128, and every address is block-aligned.
    plan.push_back({block * cfg.MAX_BLOCK_SIZE, 16 * static_cast<unsigned>(1 + draw() % 8)});
  }
  return plan;
}

std::vector<unsigned char> Pattern(const Request& r) {
  std::vector<unsigned char> bytes(r.length);
  // Seeded from the address alone, so Run can rebuild the bytes it wrote when it checks the
  // read-back, without keeping them.
  std::mt19937 draw(static_cast<unsigned>(r.address >> 7));
  for (auto& b : bytes) b = static_cast<unsigned char>(draw());
  return bytes;
}

// Latencies a host saw, in ps, as the statistics file gives them.
struct Seen {
  uint64_t count = 0, sum = 0, min = UINT64_MAX, max = 0;
  void Add(const sc_core::sc_time& t) {
    // Divides by the ticks in one picosecond, so the count is in ps whatever the kernel's time
    // resolution.
    const uint64_t ps = t.value() / sc_core::sc_time(1, sc_core::SC_PS).value();
    ++count;
    sum += ps;
    min = std::min(min, ps);
    max = std::max(max, ps);
  }
  void CheckAgainst(const nlohmann::json& file) const {
    // Counts must match even when empty; under posted writes both sides should count no write
    // latency, and then min, max and mean are not compared.
    SCN_CHECK_EQ(file["count"].get<uint64_t>(), count);
    if (count == 0) return;
    // Min and max must equal exactly in ns; only the mean, a division, is allowed a tolerance.
    SCN_CHECK_EQ(file["min_ns"].get<double>(), min / 1000.0);
    SCN_CHECK_EQ(file["max_ns"].get<double>(), max / 1000.0);
    SCN_CHECK(std::fabs(file["mean_ns"].get<double>() - sum / 1000.0 / count) < 1e-6);
  }
};

class StoreHost : public sc_core::sc_module {
public:
  sc_core::sc_vector<tlm_utils::simple_initiator_socket<StoreHost, 32>> sockets;
  Seen reads, writes;
  // wrongBytes counts requests whose read-back or debug read differs, not single bytes; finished
  // counts threads done.
  unsigned wrongBytes = 0, failedCalls = 0, finished = 0;
  // Pages holding each write's start address, compared with the store's page count once the run
  // ends.
  std::set<uint64_t> pagesWritten;

  StoreHost(sc_core::sc_module_name n, const Config& cfg, const Case& c)
      : sc_module(n), sockets("socket", c.threads), cfg(cfg), c(c), lanes(c.threads) {
    for (auto& socket : sockets) socket.register_nb_transport_bw(this, &StoreHost::Backward);
    // One dynamic thread per socket, which is why the file defines SC_INCLUDE_DYNAMIC_PROCESSES.
    for (unsigned t = 0; t < c.threads; ++t) sc_core::sc_spawn([this, t] { Run(t); });
  }

private:
  // One request in flight per thread; flags, since an answer may come before
  // the thread waits for it.
  struct Lane {
    // taken records END_REQ, answered records BEGIN_RESP; kept as flags so an answer given inside
    // nb_transport_fw, before the thread waits, is not lost.
    bool taken = false, answered = false;
    sc_core::sc_time issued;
    sc_core::sc_event event;
  };
  // A reference, so the Config passed in must outlive the host, as RunHost's local does.
  const Config& cfg;
  Case c;
  std::vector<Lane> lanes;
  kvl_memory_manager pool;
  // Maps each pooled payload back to its thread, since Backward only receives the payload; reset
  // on every call because the pool may hand out the same payload again.
  std::unordered_map<const tlm::tlm_generic_payload*, unsigned> owner;

  void Run(unsigned t) {
    const std::vector<Request> plan = Plan(cfg, t, c.threads);
    for (const Request& r : plan) {
      // All writes of the thread come first, then all reads, so every read finds its block already
      // written.
      std::vector<unsigned char> bytes = Pattern(r);
      Call(t, tlm::TLM_WRITE_COMMAND, r, bytes.data());
      pagesWritten.insert(r.address / quor2_data_store::kPageBytes);
    }
    for (const Request& r : plan) {
      std::vector<unsigned char> back(r.length), debug(r.length);
      Call(t, tlm::TLM_READ_COMMAND, r, back.data());
      tlm::tlm_generic_payload p;
      Fill(p, tlm::TLM_READ_COMMAND, r, debug.data());
      // The debug read must return the full length and the same bytes the timed read saw.
      if (sockets[t]->transport_dbg(p) != r.length) ++failedCalls;
      if (back != Pattern(r) || debug != back) ++wrongBytes;
    }
    // The last thread to finish pauses the kernel, so sc_start returns before its 200 us limit.
    if (++finished == c.threads) sc_core::sc_pause();
  }

  static void Fill(tlm::tlm_generic_payload& p, tlm::tlm_command command, const Request& r,
                   unsigned char* data) {
    p.set_command(command);
    p.set_address(r.address);
    p.set_data_ptr(data);
    p.set_data_length(r.length);
    // Streaming width equal to the length and no byte enables, as a plain tlm_utils initiator
    // sends.
    p.set_streaming_width(r.length);
    p.set_byte_enable_ptr(nullptr);
    p.set_byte_enable_length(0);
    // Starts incomplete, so is_response_ok only passes if the target set a status.
    p.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
  }

  void Call(unsigned t, tlm::tlm_command command, const Request& r, unsigned char* data) {
    // Posted writes get no response, so their latency is not recorded and the thread does not wait
    // for one.
    const bool answered = command == tlm::TLM_READ_COMMAND || !c.posted;
    if (c.blocking) {
      tlm::tlm_generic_payload p;
      Fill(p, command, r, data);
      sc_core::sc_time delay(100, sc_core::SC_PS);
      // Latency counts from the time the call was due, now plus the 100 ps passed, to its return;
      // the target must have used up the whole delay, otherwise it counts as a failed call.
      const sc_core::sc_time due = sc_core::sc_time_stamp() + delay;
      sockets[t]->b_transport(p, delay);
      if (!p.is_response_ok() || delay != sc_core::SC_ZERO_TIME) ++failedCalls;
      if (answered) (command == tlm::TLM_READ_COMMAND ? reads : writes).Add(sc_core::sc_time_stamp() - due);
      return;
    }
    tlm::tlm_generic_payload* p = pool.allocate();
    // Acquired before sending; the release comes either here on refusal or in Backward after
    // BEGIN_RESP.
    p->acquire();
    Fill(*p, command, r, data);
    owner[p] = t;
    Lane& lane = lanes[t];
    lane.taken = lane.answered = false;
    lane.issued = sc_core::sc_time_stamp();
    tlm::tlm_phase phase = tlm::BEGIN_REQ;
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    const tlm::tlm_sync_enum status = sockets[t]->nb_transport_fw(*p, phase, delay);
    if (status == tlm::TLM_COMPLETED) {  // refused
      ++failedCalls;
      p->release();
      return;
    }
    // An UPDATED return finishes the request phase at once; the thread only waits out the returned
    // delay.
    if (status == tlm::TLM_UPDATED) sc_core::wait(delay);
    while (!lane.taken && status == tlm::TLM_ACCEPTED) sc_core::wait(lane.event);
    while (answered && !lane.answered) sc_core::wait(lane.event);
  }

  // Called by the target for every phase; any other phase only wakes the thread.
  tlm::tlm_sync_enum Backward(tlm::tlm_generic_payload& p, tlm::tlm_phase& phase,
                              sc_core::sc_time& delay) {
    Lane& lane = lanes[owner.at(&p)];
    if (phase == tlm::END_REQ) {
      lane.taken = true;
    } else if (phase == tlm::BEGIN_RESP) {
      if (!p.is_response_ok()) ++failedCalls;
      (p.is_read() ? reads : writes).Add(sc_core::sc_time_stamp() - lane.issued);
      lane.answered = true;
      p.release();
      delay = sc_core::SC_ZERO_TIME;
    }
    lane.event.notify(sc_core::SC_ZERO_TIME);
    // Returning TLM_COMPLETED on BEGIN_RESP ends the transaction without an END_RESP phase.
    return phase == tlm::BEGIN_RESP ? tlm::TLM_COMPLETED : tlm::TLM_ACCEPTED;
  }
};

// The configuration as a host reads it: the keys given, then the derived ones.
void Load(Config& cfg, std::initializer_list<std::pair<const char*, std::string>> keys) {
  IniReader reader(true, false);
  std::string error;
  for (const auto& [key, value] : keys) SCN_CHECK(reader.setOption(key, value, "test", cfg, error));
  // finish fills in the settings derived from the keys given, as a configuration file would.
  reader.finish(cfg);
}

void RunHost(const Case& c) {
  Config cfg;
  // Four partitions of 16384 rows: a 4 GiB device.
  Load(cfg, {{"STORE_DATA", "true"},
             {"NUM_GENERATORS", std::to_string(c.threads)},
             {"POSTED_WRITES", c.posted ? "true" : "false"},
             {"NUM_PARTITIONS", "4"},
             {"NUM_ROWS", "16384"}});
  quor2_quor_wrapper* cube = GetQUORWrapper(cfg);
  StoreHost host("host", cfg, c);
  for (unsigned t = 0; t < c.threads; ++t)
    host.sockets[t].bind(*cube->GetControllerSockets()[t]);
  sc_core::sc_start(sc_core::sc_time(200, sc_core::SC_US));
  // Checks that the threads paused the run rather than the time limit stopping it.
  SCN_CHECK_EQ(host.finished, c.threads);
  SCN_CHECK_EQ(host.failedCalls, 0u);
  SCN_CHECK_EQ(host.wrongBytes, 0u);
  // Scattered addresses must have reached every link with at least one read response.
  for (unsigned l = 0; l < cfg.NUM_LINKS; ++l) SCN_CHECK(cube->stats->perLinkReadResponses[l] > 0);
  SCN_CHECK(SettleAndCheckAtRest(cfg, *cube->controller, *cube->cube));
  // Memory follows the bytes written, not the device's size.
  SCN_CHECK_EQ(DeviceBytes(cfg), uint64_t{4} << 30);
  // One stored page per distinct page written, although the requests spread over 4 GiB.
  SCN_CHECK_EQ(cube->cube->Store()->Pages(), host.pagesWritten.size());

  quortest::TempDir dir;
  SCN_CHECK(cube->WriteStatsFile(dir.File("stats.json")));
  const auto stats = nlohmann::json::parse(std::ifstream(dir.File("stats.json")));
  host.reads.CheckAgainst(stats["end_to_end_latency"]["reads"]);
  host.writes.CheckAgainst(stats["end_to_end_latency"]["writes"]);
  std::cout << "done" << std::endl;
}

// Lets gtest print a Case by its name in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StoreHostTest : public ::testing::TestWithParam<Case> {};

TEST_P(StoreHostTest, ReadsBackEveryByteOverAllLinksAndReportsTheLatencyItSaw) {
  const Case c = GetParam();
  EXPECT_EXIT(RunScenario([c] { RunHost(c); }), ::testing::ExitedWithCode(0), "done");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, StoreHostTest,
    ::testing::Values(Case{"Blocking", true, false, 2}, Case{"BlockingPosted", true, true, 2},
                      Case{"NonBlocking", false, false, 4}, Case{"NonBlockingPosted", false, true, 4}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two memory systems built on one configuration each keep their own bytes, and
// each vault controller works on its own cube's store.
void RunTwoSystems() {
  Config cfg;
  Load(cfg, {{"STORE_DATA", "true"}});
  quor2_quor_wrapper a("a", cfg), b("b", cfg);
  SCN_CHECK(a.controller->store == a.cube->Store());
  SCN_CHECK(b.controller->store == b.cube->Store());
  SCN_CHECK(a.cube->Store() != b.cube->Store());
  for (const quor2_quor_wrapper* system : {&a, &b})
    for (const auto* quad : system->cube->quad)
      for (const auto* slice : quad->slices)
        SCN_CHECK(slice->m_vaultController->store == system->cube->Store());
  // seen starts at 1, so the all-zero check below shows that b's debug read really wrote zeros for
  // bytes written only in a.
  std::vector<unsigned char> written(64, 0xA5), seen(64, 1);
  tlm::tlm_generic_payload p;
  p.set_address(0x1000);
  p.set_data_length(64);
  p.set_command(tlm::TLM_WRITE_COMMAND);
  p.set_data_ptr(written.data());
  SCN_CHECK_EQ(a.controller->DebugTransport(p), 64u);
  p.set_command(tlm::TLM_READ_COMMAND);
  p.set_data_ptr(seen.data());
  SCN_CHECK_EQ(b.controller->DebugTransport(p), 64u);
  // Bytes never written in a store read back as zero.
  SCN_CHECK(seen == std::vector<unsigned char>(64, 0));
  SCN_CHECK_EQ(a.controller->DebugTransport(p), 64u);
  SCN_CHECK(seen == written);
  std::cout << "done" << std::endl;
}
} // namespace

TEST(StoreHost, TwoSystemsOnOneConfigurationKeepTheirOwnBytes) {
  EXPECT_EXIT(RunScenario(RunTwoSystems), ::testing::ExitedWithCode(0), "done");
}
