#include "config/installation.h"

#include "config/ini.h"
#include "config/session.h"

namespace talmidor {

namespace {

struct InstallationState {
  bool loaded = false;
  InstallationSettings settings;
};

InstallationState installation;

char firstCharacter(const std::string& value, char otherwise) {
  return value.empty() || value[0] == ' ' ? otherwise : value[0];
}

// Whole seconds from 1 to an hour; anything else leaves the store's default.
int waitSeconds(const std::string& value) {
  if (value.empty() || value.size() > 4) return 0;
  int seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds <= 3600 ? seconds : 0;
}

}  // namespace

InstallationSettings readInstallationSettings(const std::string& dataRoot) {
  const IniFile ini(dataRoot + "Kelo.ini");
  InstallationSettings s;
  s.dateSeparator = firstCharacter(ini.value("Usuari", "DatCaracter"), '/');
  std::string order = ini.value("Usuari", "DatOrdre");
  order.resize(3, ' ');
  if (order != "   ") s.dateOrder = order;
  s.decimalChar = firstCharacter(ini.value("Usuari", "DecCaracter"), '\'');
  s.thousandsChar = firstCharacter(ini.value("Usuari", "MilCaracter"), '.');
  s.language = ini.value("Usuari", "Idioma");
  std::string aids = ini.value("Usuari", "LiniaAjuda");
  s.aidsLine = !aids.empty() && (aids[0] == 'S' || aids[0] == 's');
  s.identifier = ini.value("Empresa", "Identificador");
  s.customerIdentifier = ini.value("Empresa", "IdentificadorClient");
  s.dataEngine = ini.value("Dades", "Motor");
  s.dataServer = ini.value("Dades", "Servidor");
  s.dataSchema = ini.value("Dades", "Esquema");
  s.dataWaitSeconds = waitSeconds(ini.value("Dades", "Espera"));
  std::string reconnect = ini.value("Dades", "Reconnexio");
  if (reconnect == "0") {
    s.dataReconnectSeconds = 0;
  } else if (int seconds = waitSeconds(reconnect); seconds > 0) {
    s.dataReconnectSeconds = seconds;
  }
  return s;
}

const InstallationSettings& installationSettings() {
  if (installation.loaded) return installation.settings;
  installation.settings = readInstallationSettings(session().dataRoot);
  installation.loaded = true;
  return installation.settings;
}

void resetInstallationSettings() {
  installation = InstallationState();
}

}  // namespace talmidor
