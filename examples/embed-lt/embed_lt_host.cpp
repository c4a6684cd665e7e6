// A loosely-timed host of standard tlm_utils sockets that keeps a program image
// in the cube (STORE_DATA): it loads the image with debug transport, then two
// threads read it, write it changed and read it back with blocking transport,
// checking every byte, and the latency of each call is compared with the
// statistics file's. docs/embedding.md explains the steps.
//
//   embed_lt_host [config file] [KEY=VALUE ...] [--stats-json FILE]
#include <quor2_quor_controller.h>
#include <quor2_quor_wrapper.h>
#include <quor2_run_end.h>
#include <quor2_utils.h>

#include <nlohmann/json.hpp>
#include <systemc>
#include <tlm>
#include <tlm_utils/simple_initiator_socket.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

namespace quor = Orvane::Internal::QUOR2;

namespace {

constexpr unsigned kThreads = 2;
constexpr unsigned kImageBytes = 4096;
constexpr unsigned kBlock = 64;  // bytes per b_transport call
// Each call starts this far after the thread's last one: the local time offset
// a loosely-timed initiator passes as the call's delay.
const sc_core::sc_time kThinkTime(2, sc_core::SC_NS);

// The "program": bytes from a small linear congruential generator.
std::vector<unsigned char> ProgramImage() {
  std::vector<unsigned char> image(kImageBytes);
  uint32_t x = 12345;
  for (auto& byte : image) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(x >> 16);
  }
  return image;
}

// What the threads write over it: every byte changed.
unsigned char Patched(unsigned char byte) { return static_cast<unsigned char>(~byte); }

// Latencies of one kind of call, in ps.
struct Latencies {
  uint64_t count = 0;
  uint64_t sumPs = 0;
  uint64_t minPs = UINT64_MAX;
  uint64_t maxPs = 0;

  void Add(uint64_t ps) {
    ++count;
    sumPs += ps;
    minPs = std::min(minPs, ps);
    maxPs = std::max(maxPs, ps);
  }
  double MeanNs() const { return count ? static_cast<double>(sumPs) / count / 1000.0 : 0; }
};

class LtHost : public sc_core::sc_module {
public:
  // One socket per thread: the controller has one target socket per initiator.
  sc_core::sc_vector<tlm_utils::simple_initiator_socket<LtHost, 32>> sockets;
  Latencies reads;
  Latencies writes;  // stays empty under POSTED_WRITES: a posted write is never answered
  unsigned wrongBytes = 0;
  unsigned failedCalls = 0;

  SC_HAS_PROCESS(LtHost);
  LtHost(sc_core::sc_module_name name, std::vector<unsigned char> image, bool postedWrites)
      : sc_core::sc_module(name), sockets("socket", kThreads), image_(std::move(image)),
        postedWrites_(postedWrites) {
    SC_THREAD(FirstThread);
    SC_THREAD(SecondThread);
  }

  bool Done() const { return finished_ == kThreads; }

  // Debug transport: no time passes and no statistic changes.
  unsigned Debug(tlm::tlm_command command, uint64_t address, unsigned char* data, unsigned length) {
    tlm::tlm_generic_payload trans;
    trans.set_command(command);
    trans.set_address(address);
    trans.set_data_ptr(data);
    trans.set_data_length(length);
    trans.set_streaming_width(length);
    return sockets[0]->transport_dbg(trans);
  }

private:
  std::vector<unsigned char> image_;
  bool postedWrites_;
  unsigned finished_ = 0;
  sc_core::sc_event loaded_;

  void FirstThread() {
    if (Debug(tlm::TLM_WRITE_COMMAND, 0, image_.data(), kImageBytes) != kImageBytes) ++failedCalls;
    std::cout << "image of " << kImageBytes << " B loaded by debug transport at 0x0" << std::endl;
    loaded_.notify(sc_core::SC_ZERO_TIME);
    Run(0);
  }
  void SecondThread() {
    sc_core::wait(loaded_);
    Run(1);
  }

  // Thread t takes every kThreads-th block from block t, so consecutive blocks
  // (consecutive vaults) go to both threads and the requests reach every quad.
  void Run(unsigned t) {
    std::vector<unsigned char> block(kBlock);
    unsigned calls = 0;
    for (int pass = 0; pass < 3; ++pass) {
      for (unsigned b = t; b < kImageBytes / kBlock; b += kThreads, ++calls) {
        const uint64_t address = uint64_t{b} * kBlock;
        const unsigned char* expected = image_.data() + address;
        if (pass == 1) {
          std::transform(expected, expected + kBlock, block.begin(), Patched);
          Call(t, tlm::TLM_WRITE_COMMAND, address, block.data());
          continue;
        }
        Call(t, tlm::TLM_READ_COMMAND, address, block.data());
        for (unsigned i = 0; i < kBlock; ++i)
          wrongBytes += block[i] != (pass == 0 ? expected[i] : Patched(expected[i]));
      }
    }
    std::cout << "thread " << t << ": " << calls << " calls (read, write changed, read back) by "
              << sc_core::sc_time_stamp() << std::endl;
    if (++finished_ == kThreads) sc_core::sc_pause();
  }

  // One blocking call, timed from the moment it is due (now plus the delay
  // passed) to its return: the span the controller times too.
  void Call(unsigned t, tlm::tlm_command command, uint64_t address, unsigned char* data) {
    tlm::tlm_generic_payload trans;  // a blocking call needs no memory manager
    trans.set_command(command);
    trans.set_address(address);
    trans.set_data_ptr(data);
    trans.set_data_length(kBlock);
    trans.set_streaming_width(kBlock);  // a standard initiator's; the quad's link carries it
    trans.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
    sc_core::sc_time delay = kThinkTime;
    const sc_core::sc_time due = sc_core::sc_time_stamp() + delay;
    sockets[t]->b_transport(trans, delay);
    if (!trans.is_response_ok()) ++failedCalls;
    const uint64_t ps = (sc_core::sc_time_stamp() - due).value() /
                        sc_core::sc_time(1, sc_core::SC_PS).value();
    if (command == tlm::TLM_READ_COMMAND)
      reads.Add(ps);
    else if (!postedWrites_)
      writes.Add(ps);
  }
};

// Compares what the host measured with one distribution of the statistics file.
bool Agrees(const char* what, const Latencies& seen, const nlohmann::json& file) {
  std::cout << std::setprecision(12) << what << ": " << seen.count << " latencies, mean "
            << seen.MeanNs() << " ns, min "
            << (seen.count ? seen.minPs / 1000.0 : 0) << " ns, max " << seen.maxPs / 1000.0
            << " ns; statistics file: " << file["count"] << ", " << file["mean_ns"] << ", "
            << file["min_ns"] << ", " << file["max_ns"] << std::endl;
  if (file["count"].get<uint64_t>() != seen.count) return false;
  if (seen.count == 0) return true;
  return file["min_ns"].get<double>() == seen.minPs / 1000.0 &&
         file["max_ns"].get<double>() == seen.maxPs / 1000.0 &&
         std::fabs(file["mean_ns"].get<double>() - seen.MeanNs()) < 1e-6;
}

} // namespace

int sc_main(int argc, char** argv) {
  // The command line as quorsim reads it (without arguments: the defaults);
  // the host adds what it needs: stored data and two sockets.
  quor::CommandLine cl = quor::ParseCommandLine(argc, argv);
  if (cl.action != quor::CommandLine::Run && cl.action != quor::CommandLine::Usage) {
    std::cerr << "usage: embed_lt_host [config file] [KEY=VALUE ...] [--stats-json FILE]"
              << (cl.error.empty() ? "" : "\n" + cl.error) << std::endl;
    return 1;
  }
  cl.overrides.emplace_back("STORE_DATA", "true");
  cl.overrides.emplace_back("NUM_GENERATORS", std::to_string(kThreads));
  quor::Config cfg;
  quor::LoadConfiguration(cl, cfg);  // an ERROR line and exit 1 on a bad setting
  const std::string statsFile = cfg.STATS_JSON.empty() ? "embed_lt_stats.json" : cfg.STATS_JSON;

  quor::quor2_quor_wrapper* cube = quor::GetQUORWrapper(cfg);
  const std::vector<unsigned char> image = ProgramImage();
  LtHost host("host", image, cfg.POSTED_WRITES);
  for (unsigned t = 0; t < kThreads; ++t) host.sockets[t].bind(*cube->GetControllerSockets()[t]);

  sc_core::sc_start(cfg.SIM_TIME);  // the host pauses the kernel when both threads are done
  const bool atRest = host.Done() && quor::SettleAndCheckAtRest(cfg, *cube->controller, *cube->cube);

  std::vector<unsigned char> stored(kImageBytes);
  if (host.Debug(tlm::TLM_READ_COMMAND, 0, stored.data(), kImageBytes) != kImageBytes)
    ++host.failedCalls;
  unsigned patched = 0;
  for (unsigned i = 0; i < kImageBytes; ++i) patched += stored[i] == Patched(image[i]);
  std::cout << patched << " of " << kImageBytes << " B changed as written (debug read), "
            << host.wrongBytes << " wrong bytes read, " << host.failedCalls << " failed calls"
            << std::endl;

  if (!cube->WriteStatsFile(statsFile)) return 1;
  const nlohmann::json stats = nlohmann::json::parse(std::ifstream(statsFile));
  const bool readsAgree = Agrees("reads", host.reads, stats["end_to_end_latency"]["reads"]);
  const bool writesAgree = Agrees("writes", host.writes, stats["end_to_end_latency"]["writes"]);
  const bool ok = atRest && patched == kImageBytes && host.wrongBytes == 0 &&
                  host.failedCalls == 0 && readsAgree && writesAgree;
  std::cout << (ok ? "every byte as expected; the latencies agree with " + statsFile
                   : "MISMATCH (see above)")
            << std::endl;
  return ok ? 0 : 1;
}
