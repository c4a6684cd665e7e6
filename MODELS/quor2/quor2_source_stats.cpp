/*
 * Times a traffic source's requests and counts their bytes. StampIssue puts the departure time on
 * the payload as an extension, and CountResponse later reads it back (or takes the host
 * controller's time) to add the bytes and the latency to the read or write figures.
 */
#include "quor2_source_stats.h"

namespace Orvane::Internal::QUOR2 {

tlm::tlm_extension_base* quor2_issue_time_extension::clone() const {
  auto* copy = new quor2_issue_time_extension;
  copy->issued = issued;
  return copy;
}

void quor2_issue_time_extension::copy_from(const tlm::tlm_extension_base& other) {
  // The cast relies on `other` being this same extension type.
  issued = static_cast<const quor2_issue_time_extension&>(other).issued;
}

void SourceStats::StampIssue(tlm::tlm_generic_payload& trans, const sc_core::sc_time& now) {
  auto* stamp = trans.get_extension<quor2_issue_time_extension>();
  // An existing stamp is reused, so a pooled payload carries one extension for life and each issue
  // only overwrites its time.
  if (!stamp) {
    stamp = new quor2_issue_time_extension;
    trans.set_extension(stamp);
  }
  stamp->issued = now;
}

void SourceStats::CountResponse(const tlm::tlm_generic_payload& trans,
                                const sc_core::sc_time& now) {
  const auto* stamp = trans.get_extension<quor2_issue_time_extension>();
  // Without a stamp the bytes still count, but no latency is recorded.
  Count(trans, stamp ? &stamp->issued : nullptr, now);
}

void SourceStats::CountResponse(const tlm::tlm_generic_payload& trans,
                                const sc_core::sc_time& issued, const sc_core::sc_time& now) {
  Count(trans, &issued, now);
}

void SourceStats::Count(const tlm::tlm_generic_payload& trans, const sc_core::sc_time* issued,
                        const sc_core::sc_time& now) {
  // Any command other than a read, including an ignore, is counted as a write.
  const bool read = trans.get_command() == tlm::TLM_READ_COMMAND;
  (read ? readBytes : writeBytes) += trans.get_data_length();
  if (!issued) return;
  // This is in the kernel's ticks. For example, with a 1 fs resolution perPs is 1000, so 2,500,000
  // ticks become 2500 ps; the guard keeps the division defined.
  const uint64_t ticks = (now - *issued).value();
  // In ps whatever the kernel's resolution (never coarser than 1 ps).
  const uint64_t perPs = sc_core::sc_time(1, sc_core::SC_PS).value();
  (read ? readLatencyPs : writeLatencyPs).Add(ticks / (perPs ? perPs : 1));
}

} // namespace Orvane::Internal::QUOR2
