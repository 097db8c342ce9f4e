// The key decoder on any bytes a terminal could send, whole and split at every point where a
// read could end, with and without the quiet of the escape delay.
#include <string_view>

#include "platform/key_decoder.h"

using namespace talmidor;

namespace {

void drain(KeyDecoderState& state, bool quiet) {
  ConsoleEvent event;
  while (takeKeyEvent(state, quiet, event)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool quiet : {false, true}) {
    KeyDecoderState state;
    state.pending.assign(bytes);
    drain(state, quiet);
    drain(state, true);
  }
  // Byte by byte, as a slow terminal delivers them.
  KeyDecoderState state;
  for (char c : bytes) {
    state.pending += c;
    drain(state, false);
  }
  drain(state, true);
  for (size_t at = 0; at < size; ++at) decodeKey(bytes.substr(at), at % 2 == 0, state);
  return 0;
}
