// The help viewer on any help file, paged through with the keys it answers to.
#include "console/help.h"
#include "console/keys.h"
#include "fuzz/fuzz_support.h"

using namespace talmidor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEnvironment environment("help");
  environment.begin();
  environment.write("AJUDA/TOPIC.HLP", data, size);
  MemoryConsole& console = environment.console();
  for (int16_t key : {kPgDn, kPgDn, kDown, kPgUp, kUp, kEnd, kHome, kPgDn}) console.pushKey(key);
  // The script running out answers Esc, which closes the window.
  showHelp("TOPIC");
  return 0;
}
