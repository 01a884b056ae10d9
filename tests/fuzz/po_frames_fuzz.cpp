// libFuzzer target for the broker frame reader: any sequence of text and
// binary frames must be read without a crash, a hang or an exception, and
// whatever event comes out must be writable again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "po_frames.hpp"

using namespace sarnavel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  PacketReader reader;
  while (in.remaining_bytes() > 0) {
    const bool binary = in.ConsumeBool();
    const bool skipped = in.ConsumeProbability<float>() < 0.02f;
    std::string frame = in.ConsumeRandomLengthString(1 << 16);
    if (skipped) {
      reader.skipped(binary);
      continue;
    }
    PacketStep step = binary ? reader.binary(frame) : reader.text(frame);
    if (step.kind != PacketStep::Kind::event) continue;
    (void)is_broadcast_event(step.event.name);
    (void)read_asset_table(step.event.payload);
    (void)read_balance(step.event.payload);
    (void)event_frame(step.event.name, step.event.payload);
  }
  const std::string all(reinterpret_cast<const char*>(data), size);
  // The lossy text is valid UTF-8: a strict writer accepts it.
  (void)json(lossy_utf8(all)).dump();
  (void)parse_decimal(all);
  (void)parse_server_url(all);
  return 0;
}
