/*
 * Drives one traffic source: on clock steps it builds TLM payloads with a generated address,
 * command, length and sometimes an atomics extension, and sends them forward until the issued
 * count passes NUM_REQUESTS. Addresses are assembled from row, column, bank and vault fields that
 * are drawn at random or walked round-robin according to REQUEST_STREAM. A request answered with
 * TLM_ACCEPTED stops further sending until END_REQ arrives on the backward path, where BEGIN_RESP
 * also counts responses. The source signals done only when all requests are issued, every awaited
 * response is in and the memory manager has every payload back.
 */
#include "quor2_generator.h"

#include "quor2_atomics_extension.h"
#include "quor2_link_extension.h"
#include "quor2_flit_p.h"
#include "quor2_messages.h"
#include "quor2_reseed.h"

#include <cstdlib>
#include <iostream>

namespace Orvane::Internal::QUOR2 {

namespace {

// One draw of the shared C generator, reduced to [0, bound).
unsigned Draw(unsigned bound) { return static_cast<unsigned>(ModelRand()) % bound; }

unsigned Sum(const std::vector<unsigned>& values) {
  unsigned total = 0;
  for (unsigned v : values) total += v;
  return total;
}

// Clamps a negative width difference to 0, e.g. when MAX_BLOCK_SIZE is smaller than BYTE_OFFSET.
unsigned ShiftOrZero(int bits) { return bits > 0 ? static_cast<unsigned>(bits) : 0; }

} // namespace

quor2_generator::quor2_generator(sc_core::sc_module_name name, unsigned int id,
                                 const Config& cfg, unsigned int randomSeed)
    : sc_core::sc_module(name),
      clk("clk"),
      done("done"),
      cfg(cfg),
      randomSeed(randomSeed),
      requestSocket("requestSocket"),
      tlmDelay(sc_core::SC_ZERO_TIME),
      id(id),
      openLoop(cfg.INJECTION_RATE > 0),
      arrivals(cfg, id) {
  std::cout << "=== Creating generator " << id << " ===" << std::endl;
  switch (cfg.REQUEST_STREAM) {
  case 0: std::cout << "=== Random addressing to any vault" << std::endl; break;
  case 1: std::cout << "=== Random addressing to local vaults" << std::endl; break;
  case 2: std::cout << "=== Round-robin addressing to local vaults" << std::endl; break;
  case 3: std::cout << "=== Random addressing to local and adjacent vaults" << std::endl; break;
  case 4: std::cout << "=== Round-robin addressing to local and adjacent vaults" << std::endl; break;
  default: break;
  }

  readProbabilities = {cfg.PERCENTAGE_RD_16B, cfg.PERCENTAGE_RD_32B, cfg.PERCENTAGE_RD_48B,
                       cfg.PERCENTAGE_RD_64B, cfg.PERCENTAGE_RD_80B, cfg.PERCENTAGE_RD_96B,
                       cfg.PERCENTAGE_RD_112B, cfg.PERCENTAGE_RD_128B};
  // A wrong sum is only reported; PickLength then returns 0 for draws past the sum, and the
  // payload keeps its earlier length.
  if (Sum(readProbabilities) != 100)
    std::cout << "== ERROR - Read request size percentages don't equal 100%" << std::endl;
  writeProbabilities = {cfg.PERCENTAGE_WR_16B, cfg.PERCENTAGE_WR_32B, cfg.PERCENTAGE_WR_48B,
                        cfg.PERCENTAGE_WR_64B, cfg.PERCENTAGE_WR_80B, cfg.PERCENTAGE_WR_96B,
                        cfg.PERCENTAGE_WR_112B, cfg.PERCENTAGE_WR_128B};
  if (Sum(writeProbabilities) != 100)
    std::cout << "== ERROR - Write request size percentages don't equal 100%" << std::endl;

  // Streams 3 and 4 also reach the vaults of quad id + 2.
  if ((cfg.REQUEST_STREAM == 3 || cfg.REQUEST_STREAM == 4) && cfg.NUM_GENERATORS != 2) {
    std::cout << "ERROR - Request streams 3 and 4 are for 2-Link simulations only" << std::endl;
    std::cout << "        Please set NUM_GENERATORS to 2" << std::endl;
    ExitRun(1);
  }

  AssignRanks(Stage::Source, id, {&ticks.Event(), &doneEvent});
  SC_METHOD(SendTraffic);
  sensitive << ticks.Event();
  ticks.Event().DueRuns<&quor2_generator::SendTraffic>(this);
  SC_METHOD(ToggleDone);
  sensitive << doneEvent;
  // ToggleDone runs only when doneEvent is notified, not at start-up.
  dont_initialize();
  requestSocket.register_nb_transport_bw(this, &quor2_generator::nb_transport_bw);

  // The round-robin streams start at the first vault of the generator's own quad.
  tempVault = id * cfg.VAULTS_PER_QUAD;
  // A posted write is out of the source only once the controller lets go of
  // it as it leaves; the source is done when every payload is home.
  memoryManager.onReturn = [this] { CheckCompletion(); };

  offsetShift = log2(cfg.BYTE_OFFSET);
  // Address field widths in bits: e.g. BYTE_OFFSET 16 (shift 4) and MAX_BLOCK_SIZE 128 (7) give
  // blockShift 3, and NUM_COLS 32 gives colHighShift 5 + 4 − 7 = 2.
  blockShift = ShiftOrZero(static_cast<int>(log2(cfg.MAX_BLOCK_SIZE)) -
                           static_cast<int>(offsetShift));
  colHighShift = ShiftOrZero(static_cast<int>(log2(cfg.NUM_COLS) + offsetShift) -
                             static_cast<int>(log2(cfg.MAX_BLOCK_SIZE)));
  banksPerVault = cfg.NUM_PARTITIONS * cfg.NUM_BANKS;
  bankShift = log2(banksPerVault);
  vaultShift = log2(cfg.NUM_VAULTS);
  // Open loop needs a first arrival time before any request can be sent.
  if (openLoop) TakeNextArrival();
}

void quor2_generator::TakeNextArrival() {
  nextArrival = sc_core::sc_time(static_cast<double>(arrivals.NextPs()), sc_core::SC_PS);
}

void quor2_generator::SetClock(sc_core::sc_clock* c) { clk(*c); }

void quor2_generator::SetDone(sc_core::sc_signal<bool, sc_core::SC_ONE_WRITER>* d) { done(*d); }

quor2_generator::socket_type* quor2_generator::GetRequestSocket() { return &requestSocket; }

uint64_t quor2_generator::GenerateAddress() {
  // Reseeds with the request number plus the seed, so the draws for a request depend on its
  // number.
  Reseed(static_cast<unsigned>(issuedRequests + randomSeed));
  PickFields();

  // The column splits into a high part above the block and a low part inside one block, measured
  // in BYTE_OFFSET units.
  tempColH = tempCol >> blockShift;
  tempColL = tempCol & ((cfg.MAX_BLOCK_SIZE - 1) >> offsetShift);
  // Clearing bit 0 of the low column aligns the address to two BYTE_OFFSET units.
  if (cfg.ALIGNED_32B) tempColL &= ~1u;

  // Fields from high to low: row, column high, bank, vault, column low, byte offset; each step
  // shifts by the width of the next field.
  uint64_t address = tempRow;
  address = (address << colHighShift) + tempColH;
  address = (address << bankShift) + tempBank;
  address = (address << vaultShift) + tempVault;
  address = (address << blockShift) + tempColL;
  address <<= offsetShift;

  // The round-robin streams advance after building, so the first address uses the starting vault
  // and bank.
  if (cfg.REQUEST_STREAM == 2 || cfg.REQUEST_STREAM == 4) AdvanceRoundRobin();
  tempFinalAddress = address;
  return address;
}

void quor2_generator::PickFields() {
  const unsigned vpq = cfg.VAULTS_PER_QUAD;
  switch (cfg.REQUEST_STREAM) {
  case 0:
    tempVault = Draw(cfg.NUM_VAULTS);
    break;
  case 1:
    tempVault = Draw(vpq) + vpq * id;
    break;
  case 3:
    // Draws of 50 to 99, about half, pick a vault in quad id + 2.
    if (Draw(100) > 49)
      tempVault = Draw(vpq) + vpq * (id + 2);
    else
      tempVault = Draw(vpq) + vpq * id;
    break;
  default:
    break;
  }
  // Streams 2 and 4 keep the bank set by AdvanceBank.
  if (cfg.REQUEST_STREAM == 0 || cfg.REQUEST_STREAM == 1 || cfg.REQUEST_STREAM == 3)
    tempBank = Draw(banksPerVault);
  // Streams above 4 leave row and column as they were.
  if (cfg.REQUEST_STREAM <= 4) {
    tempRow = Draw(cfg.NUM_ROWS);
    tempCol = Draw(cfg.NUM_COLS);
  }
}

// Stream 2 walks the local quad's vaults; stream 4 walks the local quad, then
// the adjacent quad id + 2. The bank advances after each full walk.
void quor2_generator::AdvanceRoundRobin() {
  const unsigned vpq = cfg.VAULTS_PER_QUAD;
  ++tempVault;
  if (cfg.REQUEST_STREAM == 2) {
    if (tempVault == (id + 1) * vpq) {
      tempVault = id * vpq;
      AdvanceBank();
    }
    return;
  }
  // Stream 4 with 4 vaults per quad and id 0 walks vaults 0 to 3, then 8 to 11, then returns to 0
  // with the next bank.
  if (tempVault == (id + 1) * vpq) {
    tempVault = (id + 2) * vpq;
  } else if (tempVault == (id + 3) * vpq) {
    tempVault = id * vpq;
    AdvanceBank();
  }
}

void quor2_generator::AdvanceBank() {
  ++tempBank;
  if (tempBank == banksPerVault) tempBank = 0;
}

// A reused payload may still carry the extension of an earlier non-posted
// atomic. The payload has no automatic extension clean-up, so it is removed
// and deleted here; the controller frees those of posted atomics itself.
void quor2_generator::DropAtomicsExtension() {
  quor2_atomics_extension* extension = nullptr;
  transaction->get_extension(extension);
  if (extension == nullptr) return;
  transaction->clear_extension(extension);
  delete extension;
}

// The share is a percentage: draws 0..99 below it make an atomic, so a share of
// 0 issues none and 100 issues only atomics.
void quor2_generator::AttachAtomic() {
  if (Draw(100) >= cfg.ATOMICS_PERCENTAGE) return;
  // Picks evenly among the six command values starting at ATOMIC_BWR.
  const auto command = static_cast<QUORCommand>(ATOMIC_BWR + Draw(6));
  transaction->set_extension(new quor2_atomics_extension(command));
  postedAtomic = IsPostedAtomic(command);
}

unsigned int quor2_generator::PickLength(const std::vector<unsigned int>& probabilities) {
  unsigned runningSum = 0;
  for (unsigned k = 0; k < probabilities.size(); ++k) {
    runningSum += probabilities[k];
    // Cumulative pick: e.g. percentages 50, 30, 20 with a pick of 65 pass 50, stop at 80 and give
    // 32 bytes.
    if (requestSizePick < runningSum) return 16 * (k + 1);
  }
  // Reached only when the pick is at or above the sum; the caller then leaves the length
  // unchanged.
  return 0;
}

void quor2_generator::GenerateRequestTLM() {
  // Keeps sending in one call while requests are due, and stops at the first one not accepted at
  // once.
  while (issuedRequests <= cfg.NUM_REQUESTS && NextHasArrived()) {
    transaction = memoryManager.allocate();
    transaction->acquire();
    // A pooled payload may come back carrying an old extension.
    DropAtomicsExtension();
    transaction->set_address(GenerateAddress());
    // Reset before AttachAtomic so a plain request does not inherit the posted flag of the one
    // before.
    postedAtomic = false;
    if (cfg.USE_ATOMICS != 0) AttachAtomic();
    // The generator id travels in the streaming width as well as in the link extension.
    transaction->set_streaming_width(id);
    SetLinkExtension(*transaction, id);

    requestTypePick = Draw(100);
    const bool read = requestTypePick < cfg.PERCENTAGE_READ;
    transaction->set_command(read ? tlm::TLM_READ_COMMAND : tlm::TLM_WRITE_COMMAND);
    requestSizePick = Draw(100);
    const unsigned length = PickLength(read ? readProbabilities : writeProbabilities);
    if (length != 0) transaction->set_data_length(length);

    tlmPhase = tlm::BEGIN_REQ;
    // Open loop, the wait in the source is part of the latency.
    SourceStats::StampIssue(*transaction, openLoop ? nextArrival : sc_core::sc_time_stamp());
    returnValue = requestSocket->nb_transport_fw(*transaction, tlmPhase, tlmDelay);
    if (returnValue == tlm::TLM_UPDATED) {
      CountAccepted();
    } else if (returnValue == tlm::TLM_ACCEPTED) {
      // The target holds the request until END_REQ; until then SendTraffic sends nothing, and
      // nb_transport_bw counts it on acceptance.
      failedRequest = true;
      return;
    } else {
      // The target has handed the request straight back: it is ours again.
      // Trying the same request number again in this call would never end.
      TimedLine() << "ERROR - Unknown TLM response in generator" << std::endl;
      transaction->release();
      return;
    }
  }
}

void quor2_generator::CountAccepted() {
  ++issuedRequests;
  // The next arrival is drawn only on acceptance, so a held request keeps its arrival time.
  if (openLoop) TakeNextArrival();
  // Posted atomics count only in issuedRequests, since no response is awaited for them.
  if (!postedAtomic) {
    if (transaction->get_command() == tlm::TLM_READ_COMMAND)
      ++issuedReads;
    else
      ++issuedWrites;
    if (HasAtomicsExtension(*transaction)) ++issuedNonPostedAtomics;
  }
  // The request that takes the count past NUM_REQUESTS is the last one.
  if (issuedRequests > cfg.NUM_REQUESTS) {
    PrintFinishLine();
    CheckCompletion();
  }
}

void quor2_generator::PrintFinishLine() {
  // Only posted atomics issued: no read or write to share out.
  const uint64_t counted = issuedReads + issuedWrites;
  const float readShare =
      counted == 0 ? 0.0f
                   : 100.0f * static_cast<float>(issuedReads) / static_cast<float>(counted);
  TimedLine() << "Generator " << id << " finished issuing [" << readShare << "% R/W]"
              << std::endl;
}

bool quor2_generator::AwaitedResponsesIn() const {
  // Under POSTED_WRITES, non-posted atomics are the only writes that are answered.
  const uint64_t awaitedWrites = cfg.POSTED_WRITES ? issuedNonPostedAtomics : issuedWrites;
  return readResponses == issuedReads && writeResponses == awaitedWrites;
}

// Under POSTED_WRITES plain writes go unanswered, but a non-posted atomic (sent
// as a write) is still answered.
bool quor2_generator::ExpectsWriteResponse(tlm::tlm_generic_payload& trans) const {
  return !cfg.POSTED_WRITES || HasAtomicsExtension(trans);
}

void quor2_generator::CheckCompletion() {
  // out counts payloads not yet returned, so posted writes still held by the controller delay
  // done; this runs on acceptance and on every payload return.
  if (issuedRequests > cfg.NUM_REQUESTS && AwaitedResponsesIn() && memoryManager.out == 0)
    doneEvent.notify(sc_core::SC_ZERO_TIME);
}

void quor2_generator::SendTraffic() {
  // After the last request the tick is not rearmed, so sending stops.
  if (!ticks.AtStepEdge() || issuedRequests > cfg.NUM_REQUESTS) return;
  // While a request awaits END_REQ, steps pass without sending.
  if (!failedRequest) GenerateRequestTLM();
  ticks.ArmNext();
}

void quor2_generator::ToggleDone() { done.write(true); }

tlm::tlm_sync_enum quor2_generator::nb_transport_bw(tlm::tlm_generic_payload& trans,
                                                    tlm::tlm_phase& phase,
                                                    sc_core::sc_time& delay) {
  // END_REQ accepts the request that was answered with TLM_ACCEPTED.
  if (phase == tlm::END_REQ) {
    failedRequest = false;
    CountAccepted();
    return tlm::TLM_ACCEPTED;
  }
  if (phase == tlm::BEGIN_RESP) {
    sourceStats.CountResponse(trans, sc_core::sc_time_stamp());
    if (trans.get_command() == tlm::TLM_READ_COMMAND) {
      ++readResponses;
    } else if (!ExpectsWriteResponse(trans)) {
      TimedLine() << "ERROR - Received a WRITE response to Generator who is not expecting them"
                  << std::endl;
      ExitRun(1);
    } else {
      ++writeResponses;
    }
    if (issuedRequests > cfg.NUM_REQUESTS && AwaitedResponsesIn()) {
      TimedLine() << "All responses receives in Generator " << id << std::endl;
    }
    trans.release(); // done once this is home too (CheckCompletion)
    delay = sc_core::SC_ZERO_TIME;
    return tlm::TLM_COMPLETED;
  }
  TimedLine() << "ERROR - Unrecognized phase in nb_transport_bw in Generator " << id
              << std::endl;
  ExitRun(1);
}

} // namespace Orvane::Internal::QUOR2
