#pragma once
// Things someone else can put at a path the program reads or writes, for the tests that
// check nothing is followed, waited for or read without end: a symbolic link to a file of
// somebody else's, a FIFO with no writer, a link to /dev/zero, a directory, a file nobody
// may read.

#include <string>
#include <vector>

namespace talmidor {

enum class Planted { linkToVictim, fifo, linkToDevZero, directory, unreadable };

// Every kind, for a table of cases. unreadable is left out when the tests run as root
// (root reads it all the same).
std::vector<Planted> plantedKinds();
const char* plantedName(Planted kind);

// Puts kind at path (its directory must exist). For linkToVictim the victim is victimPath,
// created with victimBytes; the tests check afterwards that it still holds them.
void plant(Planted kind, const std::string& path, const std::string& victimPath,
           const std::string& victimBytes = "somebody else's file\n");

// While it lives, files this process writes cannot grow past bytes (as on a full disk: the
// write fails with EFBIG, and SIGXFSZ is ignored so the process goes on).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long previousSoft_ = 0;
  void (*previousHandler_)(int) = nullptr;
};

}  // namespace talmidor
