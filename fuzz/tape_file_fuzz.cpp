// The calculator's tape file on any bytes, and the file written back from what was read.
#include <string>

#include "tools/calculator_state.h"
#include "tools/tape_file.h"

using namespace talmidor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CalculatorState state;
  parseTapeFileText(std::string(reinterpret_cast<const char*>(data), size), state);
  CalculatorState again;
  parseTapeFileText(tapeFileText(state), again);
  return 0;
}
