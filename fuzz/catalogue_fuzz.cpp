// The message catalogue on any bytes, with and without its cache, in each language.
#include "config/catalogue.h"
#include "config/session.h"
#include "fuzz/fuzz_support.h"

using namespace talmidor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEnvironment environment("catalogue");
  environment.begin();
  environment.write("LOCALE/TALMIDOR.LNG", data, size);
  for (bool cache : {true, false}) {
    resetCatalogue();
    setCatalogueCache(cache);
    for (const char* language : {"SPA", "GLG", "OCI"}) {
      session().language = language;
      translate("Data");
      translate("");
      translate(std::string(reinterpret_cast<const char*>(data), size < 40 ? size : 40));
    }
  }
  return 0;
}
