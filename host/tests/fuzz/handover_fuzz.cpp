// libFuzzer target: any bytes as a hand-over from a later start. Within the cap, the decoder
// must split them losslessly (encoding the result gives the same bytes back); beyond it, it
// refuses them.
#include "app/handover.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kelvor::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto handover = decode_handover(input);
  if (size > handover_max_bytes) {
    if (handover) __builtin_trap();
    return 0;
  }
  if (!handover || encode_handover(*handover) != input) __builtin_trap();
  return 0;
}
