#pragma once
// Pieces the administrator's commands share: the languages, INI text in the suite's form,
// and the group and permission rules of a shared installation.

#include <string>
#include <vector>

namespace talmidor {

inline const std::vector<std::string> kLanguages = {"CAT", "SPA", "GLG", "OCI"};
bool isLanguage(const std::string& code);

// The menu option's title as the suite's menu writes it, per language (UTF-8).
std::string menuTitle(const std::string& language);
constexpr const char* kMenuName = "EMIREBUT";

// Writes lines of UTF-8 text as code page 850 with CR LF, through a new file moved into
// place (mode 0644 for what the operators only read, 0664 for what they write too). false
// when a text is not representable or the file cannot be written.
bool writeSuiteText(const std::string& path, const std::vector<std::string>& lines,
                    unsigned mode = 0644);

// Sets Data=YYYYMMDD in the [Sistema] section of a KeloTerm.ini (adding the key, or the
// section, when missing), keeping every other line as it is.
bool writeWorkDate(const std::string& keloTerm, const std::string& yyyymmdd);

// The lines of a text in the suite's form (CR LF, or LF), without their line ends; a last
// line without an end counts, an empty text has none.
std::vector<std::string> textLines(const std::string& text);

// The directory path with a trailing "/", made absolute.
std::string absoluteDirectory(const std::string& path);

// Shares a directory the operators write in (DADES, a terminal directory) with the group:
// setgid, group read, write and search. Directories and files they only read get group read
// (and search). With no group given, the owner's group of the directory is kept.
bool shareWritableDirectory(const std::string& path, unsigned group, bool giveGroup);
bool shareReadableTree(const std::string& path, unsigned group, bool giveGroup);

}  // namespace talmidor
