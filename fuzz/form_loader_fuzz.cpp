// The form loader on any bytes: the form file decides the pages, fields and lookup windows.
#include "form/loader.h"
#include "fuzz/fuzz_support.h"

using namespace talmidor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEnvironment environment("form_loader");
  environment.begin();
  std::string path = environment.write("FORMS/TALMIDOR.QFM", data, size);
  readFormDefinition(path);
  return 0;
}
