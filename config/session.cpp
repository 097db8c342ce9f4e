#include "config/session.h"

#include <string>

#include "config/ini.h"
#include "config/installation.h"
#include "config/packed.h"
#include "platform/platform.h"

namespace talmidor {

namespace {

SessionSettings settings;

const char* const kDefaultColours = "15000700000700070007";

std::string env(const char* name) {
  return platform().system->environment(name);
}

// A 3-character field: cut or padded with spaces.
std::string threeCharacters(const std::string& value) {
  std::string field = value.substr(0, 3);
  field.resize(3, ' ');
  return field;
}

// Five groups of four digits, one per colour class: two of foreground, two of background.
// A piece that is missing or not a number gives 0.
void fillColourPairs(const std::string& colours, int16_t pairs[5][2]) {
  for (int colourClass = 0; colourClass < 5; ++colourClass) {
    for (int part = 0; part < 2; ++part) {
      size_t at = static_cast<size_t>(4 * colourClass + 2 * part);
      std::string piece = at < colours.size() ? colours.substr(at, 2) : "";
      pairs[colourClass][part] = roundedInt16(leadingNumber(piece));
    }
  }
}

}  // namespace

SessionSettings& session() {
  return settings;
}

void resetSession() {
  settings = SessionSettings();
  resetInstallationSettings();
}

std::string normaliseDirectory(const std::string& dir) {
  if (dir.empty()) return dir;
  char last = dir.back();
  if (last == ':' || last == '\\' || last == '/') return dir;
  // An installation that writes its directories with "/" gets a "/" too.
  bool slashForm = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
  return dir + (slashForm ? '/' : '\\');
}

void initSession() {
  SessionSettings s;
  for (auto& pair : s.colourPairs) pair[0] = pair[1] = 0;

  s.dataRoot = env("ZUBROOT");
  s.programDir = env("ZUBEXE");
  s.workDir = normaliseDirectory(env("ZUBTMP"));

  // Sessio.ini lies in the work directory as given, before it falls back to the terminal's.
  const IniFile sessionFile(s.workDir + "Sessio.ini");
  s.menuTitle = " " + sessionFile.value("Menu", "Titol") + " ";
  s.menuName = sessionFile.value("Menu", "NomMenu");
  s.menuEntry = sessionFile.value("Menu", "Menu");
  s.menuChain = sessionFile.value("Menu", "ChnMenu");
  s.operatorName = sessionFile.value("Menu", "Operador");
  s.operatorType = roundedInt16(leadingNumber(sessionFile.value("Menu", "ZubTipOper")));
  s.terminalDir = sessionFile.value("Terminal", "Dir");
  if (s.terminalDir.empty()) s.terminalDir = env("TERM");
  s.terminalDir = normaliseDirectory(s.terminalDir);

  if (s.workDir.empty()) s.workDir = s.terminalDir;

  const IniFile terminalFile(s.workDir + "KeloTerm.ini");
  int16_t selection = roundedInt16(leadingNumber(terminalFile.value("Pantalla", "Seleccio")));
  std::string colours = terminalFile.value("Pantalla", "Col" + std::to_string(selection));
  if (colours.empty()) colours = kDefaultColours;
  fillColourPairs(colours, s.colourPairs);

  s.workDate = packDigits(terminalFile.value("Sistema", "Data"));
  s.outputDevice = terminalFile.value("Sistema", "Sortida");
  s.language = threeCharacters(terminalFile.value("Sistema", "Idioma"));

  // The first variable that is set decides, in this order.
  if (!env("HTTP_USER_AGENT").empty() || !env("HTTP_ACCEPT").empty()) {
    s.runMode = "CGI";
  } else if (!env("WINDIR").empty() || !env("SYSTEMROOT").empty()) {
    s.runMode = "WIN";
  } else {
    s.runMode = "DOS";
  }

  s.programName = settings.programName;
  settings = s;
  // The installation's settings follow the data root.
  resetInstallationSettings();
  if (settings.language == "   ") {
    settings.language = threeCharacters(installationSettings().language);
  }
}

}  // namespace talmidor
