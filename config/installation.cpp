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

}  // namespace

InstallationSettings readInstallationSettings(const std::string& dataRoot) {
  const std::string file = dataRoot + "Kelo.ini";
  InstallationSettings s;
  s.dateSeparator = firstCharacter(readIniValue(file, "Usuari", "DatCaracter"), '/');
  std::string order = readIniValue(file, "Usuari", "DatOrdre");
  order.resize(3, ' ');
  if (order != "   ") s.dateOrder = order;
  s.decimalChar = firstCharacter(readIniValue(file, "Usuari", "DecCaracter"), '\'');
  s.thousandsChar = firstCharacter(readIniValue(file, "Usuari", "MilCaracter"), '.');
  s.language = readIniValue(file, "Usuari", "Idioma");
  std::string aids = readIniValue(file, "Usuari", "LiniaAjuda");
  s.aidsLine = !aids.empty() && (aids[0] == 'S' || aids[0] == 's');
  s.identifier = readIniValue(file, "Empresa", "Identificador");
  s.customerIdentifier = readIniValue(file, "Empresa", "IdentificadorClient");
  s.dataEngine = readIniValue(file, "Dades", "Motor");
  s.dataServer = readIniValue(file, "Dades", "Servidor");
  s.dataSchema = readIniValue(file, "Dades", "Esquema");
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
