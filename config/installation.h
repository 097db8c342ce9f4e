#pragma once
// The installation's settings: everything the program reads from Kelo.ini in the data root.
// Read once, on first use, and kept for the run.

#include <string>

namespace talmidor {

struct InstallationSettings {
  // [Usuari]: how dates and numbers are shown, and the language when the terminal names none.
  char dateSeparator = '/';       // DatCaracter; blank or missing: "/"
  std::string dateOrder = "DMA";  // DatOrdre, 3 characters; blank or missing: "DMA"
  char decimalChar = '\'';        // DecCaracter; blank or missing: "'"
  char thousandsChar = '.';       // MilCaracter; blank or missing: "."
  std::string language;           // Idioma, as written
  // LiniaAjuda "S": the bottom row shows the page's keys and the reason for every refusal.
  // Missing or anything else: the classic silent screen.
  bool aidsLine = false;
  // [Empresa]: this installation's identifier and the single customer's.
  std::string identifier;          // Identificador
  std::string customerIdentifier;  // IdentificadorClient
  // [Dades]: where the data files live. Missing Motor: SQLite files beside the program.
  std::string dataEngine;  // Motor: SQLite or PostgreSQL
  std::string dataServer;  // Servidor: a libpq connection string without a password
  std::string dataSchema;  // Esquema: the installation's schema on the server
  // Espera: how many seconds a call waits for the server's answer before the connection
  // counts as lost (1 to 3600); 0 (missing or not such a number): the store's default.
  int dataWaitSeconds = 0;
  // Reconnexio: how many seconds a lost connection is tried again when the program held
  // nothing on the server (0 to 3600, 0: never); -1 (missing or not such a number): the
  // store's default.
  int dataReconnectSeconds = -1;
};

// The settings of dataRoot + "Kelo.ini", read now; for tools that name the data root
// themselves (keyedfile takes it from ZUBROOT or its arguments).
InstallationSettings readInstallationSettings(const std::string& dataRoot);

// The settings of session().dataRoot + "Kelo.ini", read on the first call.
const InstallationSettings& installationSettings();
// Forgets what was read: the next call reads Kelo.ini again. initSession and resetSession
// call it.
void resetInstallationSettings();

}  // namespace talmidor
