// The communication-record readers (order, recipe, batch request, batch
// evidence, continuous evidence, interruption, production start) over one
// INI document read from cp1250 bytes, each with its own section name.
#include "fuzz/fuzz_support.h"
#include "korlib/comm/records.h"

namespace comm = korlib::comm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ini = korfuzz::read_ini(data, size, "fuzz.ini");
  if (!ini) return 0;
  using Reader = korlib::Record (*)(const korlib::KorConfigParser&, const std::string&);
  static const std::pair<Reader, const char*> readers[] = {
      {comm::order_from_ini, "Order"},
      {comm::recipe_from_ini, "Recipe"},
      {comm::batch_request_from_ini, "Batch_Request"},
      {comm::batch_evidence1_from_ini, "Batch_Evidence1"},
      {comm::batch_evidence2_from_ini, "Batch_Evidence2"},
      {comm::continuous_evidence_from_ini, "Continuous_Evidence"},
      {comm::interruption_from_ini, "Interruption"},
      {comm::production_start_from_ini, "Production_Start"},
  };
  for (const auto& [reader, section] : readers) {
    try {
      (void)reader(*ini, section);
    } catch (const korlib::Error&) {
    }
  }
  return 0;
}
