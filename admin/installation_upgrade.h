#pragma once
// Bringing a newer template's form, catalogue and help into an installation, and the record
// that makes it possible: the installation's VERSIO holds the template version it was made
// from or last upgraded to, then one line per template file ("HASH PATH") with what that
// file held as the template gave it, so that upgrade can tell the files the administrator
// changed from those nobody touched.

#include <iosfwd>
#include <string>

namespace talmidor {

// The installation's record of its template, beside Kelo.ini.
inline constexpr const char* kVersionFile = "VERSIO";

// The version on the first line of a VERSIO file under directory ("" when there is none).
std::string templateVersion(const std::string& directory);

// Whether version a is older than version b, comparing dot-separated numbers.
bool olderVersion(const std::string& a, const std::string& b);

// Writes root's VERSIO for a template copied into it as it stands: the template's version
// and the hash of each of its form, catalogue and help files. False when it cannot.
bool recordTemplate(const std::string& root, const std::string& templateDir);

// talmidor-admin upgrade: every form, catalogue and help file of the template that differs
// from the installation's. One nobody changed since the template gave it is replaced (the old
// one first copied into a backup directory in the installation); one the administrator
// changed is kept and the template's written beside it as NAME.new; one missing is added.
// Reports each, records the new version and notes the upgrade in the log of operations.
// Returns 0, or 1 with nothing changed when a step fails.
int upgradeInstallation(const std::string& root, const std::string& templateDir, std::ostream& out,
                        std::ostream& err);

// talmidor-admin log: the last lines of the installation's log of operations.
int showOperationsLog(const std::string& root, int lines, std::ostream& out, std::ostream& err);

}  // namespace talmidor
