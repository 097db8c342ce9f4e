#pragma once
// The installation's log of operations: one line for each end of the program on a failure,
// each refusal at its start, and each administrator's command that changes data or the
// installation, so that the office can tell afterwards what happened, when, and by whom.
// The file is written by every operator's account (group-writable, appended to); the same
// line goes to the system log when there is one. An installation without the file keeps no
// log: talmidor-admin init and upgrade make it.

#include <string>

namespace talmidor {

// The log's name in the installation's data root.
inline constexpr const char* kOperationsLogName = "Operacions.log";

// The log of the installation at root (a directory ending in "/" or "\").
std::string operationsLogPath(const std::string& root);

// Makes the installation's log, empty, when it has none (mode 0660, the group of the
// installation's directory). The log is the installation's choice: only an installation that
// has one is logged. False when it cannot be made.
bool startOperationsLog(const std::string& root);

// Appends "TIME ACCOUNT ACTOR: WHAT" to the log of the installation at root, and sends
// "ACTOR: WHAT" to the system log. actor is the terminal or the command ("talmidor T01
// pts/3", "keyedfile"); what is UTF-8 text, kept on one line, with any password in it hidden.
// Nothing is written anywhere when root is empty or the installation has no log. False when
// the installation's log was not written.
bool appendOperationsLog(const std::string& root, const std::string& actor,
                         const std::string& what);

// The text with every password hidden: the value after "password=" or "password " (in any
// case, also as part of a longer name such as PGPASSWORD) and the password of a
// "scheme://user:password@host" address become "***".
std::string withoutPasswords(const std::string& text);

}  // namespace talmidor
