/*
 * Holds the suite's fixed messages as a constant table, with one row per FixedText and one column
 * per Language, and looks them up by a session's language code. languageOf turns the code into a
 * column index, and fixedText indexes the row, then the column. The result is a view into the
 * constant table, so the text stays valid for the whole program.
 */
#include "config/fixed_texts.h"

#include <array>

#include "platform/cp850.h"

namespace talmidor {

namespace {

using Texts = std::array<std::string_view, 4>;  // Catalan, Galician, Aranese, Spanish

// Rows must follow the enum's order, and columns must run Catalan, Galician, Aranese, Spanish to
// match Language's values. The outer size comes from FixedText::count, so a row left out would
// still compile and leave empty views at the end.
constexpr std::array<Texts, static_cast<size_t>(FixedText::count)> kTexts = {{
    // openFailure
    {"NO ES POT ACCEDIR AL FITXER "_cp, "NOM SE PODE ACEDER AO FICHEIRO "_cp,
     "NON SE PÊT ACCEDIR ATH FICH╚R "_cp, "NO SE PUEDE ACCEDER AL FICHERO "_cp},
    // heldFileBefore
    {"FITXER "_cp, "FICHEIRO "_cp, "FICHÈR "_cp, "FICHERO "_cp},
    // heldFileAfter
    {" EN ÚS PER UN ALTRE USUARI. ESPEREU UN MOMENT. (ESC: SORTIR)"_cp,
     " EN USO POR OUTRO USUARIO. AGARDE UN MOMENTO. (ESC: SAÍR)"_cp,
     " OCUPAT PER UN AUTE USUARI. ESPERATZ UN MOMENT. (ESC: GÉSSER)"_cp,
     " EN USO POR OTRO USUARIO. ESPERE UN MOMENTO. (ESC: SALIR)"_cp},
    // endWaitQuestion
    {"ESC UN ALTRE COP: SORTIR DEL PROGRAMA. UNA ALTRA TECLA: CONTINUAR ESPERANT."_cp,
     "ESC OUTRA VEZ: SAÍR DO PROGRAMA. OUTRA TECLA: SEGUIR AGARDANDO."_cp,
     "ESC UN AUTE CÒP: GÉSSER DETH PROGRAMA. AUTA TECLA: CONTINUAR ESPERANT."_cp,
     "ESC OTRA VEZ: SALIR DEL PROGRAMA. OTRA TECLA: SEGUIR ESPERANDO."_cp},
    // serverLost
    {"S'HA PERDUT LA CONNEXIÓ AMB EL SERVIDOR DE DADES"_cp,
     "PERDEU-SE A CONEXOM CO SERVIDOR DE DADOS"_cp,
     "S'A PERDUT ERA CONNEXION DAMB ETH SERVIDOR DE DADES"_cp,
     "SE HA PERDIDO LA CONEXIÓN CON EL SERVIDOR DE DATOS"_cp},
    // serverWait
    {"ESPERANT EL SERVIDOR DE DADES. (ESC: SORTIR)"_cp,
     "AGARDANDO POLO SERVIDOR DE DADOS. (ESC: SAÍR)"_cp,
     "ESPERANT ETH SERVIDOR DE DADES. (ESC: GÉSSER)"_cp,
     "ESPERANDO AL SERVIDOR DE DATOS. (ESC: SALIR)"_cp},
    // serverReconnecting
    {"TORNANT A CONNECTAR AMB EL SERVIDOR DE DADES. (ESC: SORTIR)"_cp,
     "VOLVENDO CONECTAR CO SERVIDOR DE DADOS. (ESC: SAÍR)"_cp,
     "TORNANT A CONNECTAR DAMB ETH SERVIDOR DE DADES. (ESC: GÉSSER)"_cp,
     "RECONECTANDO CON EL SERVIDOR DE DATOS. (ESC: SALIR)"_cp},
    // lockWait
    {"FITXER BLOQUEJAT. ESPEREU UN MOMENT."_cp, "FICHEIRO BLOQUEADO. ESPERE UM MOMENTO."_cp,
     "FICH╚R BLOQUEJAT. ESPERATZ UN MOMENT."_cp, "FICHERO BLOQUEADO. ESPERE UN MOMENTO."_cp},
    // terminalSizeIs
    {"TALMIDOR: LA FINESTRA DEL TERMINAL FA "_cp, "TALMIDOR: A XANELA DO TERMINAL MIDE "_cp,
     "TALMIDOR: ERA FINÈSTRA DETH TERMINAU FA "_cp, "TALMIDOR: LA VENTANA DEL TERMINAL MIDE "_cp},
    // terminalSizeNeeds
    {" (COLUMNES x FILES); CAL COM A MÍNIM "_cp, " (COLUMNAS x FILAS); PRECÍSASE COMO MÍNIMO "_cp,
     " (COLOMNES x LINHES); CAL AU MENS "_cp, " (COLUMNAS x FILAS); HACE FALTA COMO MÍNIMO "_cp},
    // smallWindow
    {"FINESTRA MASSA PETITA: CAL "_cp, "XANELA DEMASIADO PEQUENA: PRECÍSASE "_cp,
     "FINÈSTRA TROP PETITA: CAL "_cp, "VENTANA DEMASIADO PEQUEÑA: HACE FALTA "_cp},
    // menuTitle
    {"EMISSIÓ DE REBUTS"_cp, "EMISIÓN DE RECIBOS"_cp, "EMISSION DE QUITANCES"_cp,
     "EMISIÓN DE RECIBOS"_cp},
    // weekdayHeads
    {"DL DT DC DJ DV DS DG", " L  M  X  J  V  S  D", "DL DT DC DJ DD DS DG",
     " L  M  X  J  V  S  D"},
}};

}  // namespace

// The comparisons are exact and case-sensitive, so "spa", "", "CAT" and any unknown code all take
// the Catalan column, index 0.
Language languageOf(const std::string& code) {
  if (code == "GLG") return Language::galician;
  if (code == "OCI") return Language::aranese;
  if (code == "SPA") return Language::spanish;
  return Language::catalan;
}

std::string_view fixedText(FixedText id, const std::string& code) {
  // An id at or past count, such as one cast from 13, gives an empty view instead of reading
  // outside the table.
  if (id >= FixedText::count) return {};
  // For example, lockWait with "SPA" reads kTexts[7][3], the Spanish lock message.
  return kTexts[static_cast<size_t>(id)][static_cast<size_t>(languageOf(code))];
}

}  // namespace talmidor
