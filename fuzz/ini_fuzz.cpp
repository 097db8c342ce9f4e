// The INI reader on any bytes: Kelo.ini, KeloTerm.ini and Sessio.ini are read with it.
#include "config/ini.h"
#include "fuzz/fuzz_support.h"

using namespace talmidor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEnvironment environment("ini");
  environment.begin();
  std::string path = environment.write("Kelo.ini", data, size);
  for (const char* section : {"Dades", "Menu", "Terminal"}) {
    for (const char* key : {"Dir", "A", "Idioma", ""}) readIniValue(path, section, key);
  }
  return 0;
}
