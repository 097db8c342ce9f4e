// The screen stack file WinPush.tmp on any bytes: what a pop makes of a damaged stack.
#include "console/screen.h"
#include "console/screen_stack.h"
#include "fuzz/fuzz_support.h"

using namespace talmidor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEnvironment environment("screen_stack");
  environment.begin();
  environment.write("WinPush.tmp", data, size);
  popScreen();
  popScreen();
  environment.write("WinPush.tmp", data, size);
  pushScreen(2, 2, 10, 40);
  drawFrame(1);
  popScreen();
  popScreen();
  return 0;
}
