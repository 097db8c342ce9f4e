#include "config/operations_log.h"

#include <algorithm>
#include <cctype>

#include "platform/log_files.h"
#include "platform/paths.h"

namespace talmidor {

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Hides the values that follow the word "password" and a "=", ":" or blanks.
void hideNamedPasswords(std::string& text) {
  size_t at = 0;
  while ((at = lowerCase(text).find("password", at)) != std::string::npos) {
    size_t value = at + 8;
    while (value < text.size() &&
           (text[value] == '=' || text[value] == ':' || isBlank(text[value])))
      ++value;
    if (value == at + 8) {
      at = value;
      continue;
    }
    size_t end = value;
    if (end < text.size() && (text[end] == '\'' || text[end] == '"')) {
      size_t close = text.find(text[end], end + 1);
      end = close == std::string::npos ? text.size() : close + 1;
    } else {
      while (end < text.size() && !isBlank(text[end]) && text[end] != '&') ++end;
    }
    text.replace(value, end - value, "***");
    at = value + 3;
  }
}

// Hides the password of "scheme://user:password@host".
void hideAddressPasswords(std::string& text) {
  size_t at = 0;
  while ((at = text.find("://", at)) != std::string::npos) {
    size_t start = at + 3;
    size_t end = start;
    while (end < text.size() && !isBlank(text[end]) && text[end] != '/') ++end;
    size_t atSign = text.rfind('@', end);
    size_t colon = text.find(':', start);
    if (atSign != std::string::npos && atSign >= start && atSign < end && colon < atSign) {
      text.replace(colon + 1, atSign - colon - 1, "***");
      end = colon + 4;
    }
    at = end;
  }
}

}  // namespace

std::string withoutPasswords(const std::string& text) {
  std::string hidden = text;
  hideAddressPasswords(hidden);
  hideNamedPasswords(hidden);
  return hidden;
}

std::string operationsLogPath(const std::string& root) {
  std::string directory = root;
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  return hostPath(directory + kOperationsLogName);
}

bool startOperationsLog(const std::string& root) {
  return appendToSharedFile(operationsLogPath(root), "", true) == SharedAppend::written;
}

bool appendOperationsLog(const std::string& root, const std::string& actor,
                         const std::string& what) {
  if (root.empty()) return false;
  std::string said = actor + ": " + what;
  // One line whatever the text holds: a line break in it would start a false entry.
  for (char& c : said) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  said = withoutPasswords(said);
  SharedAppend result = appendToSharedFile(
      operationsLogPath(root), isoTimeNow() + " " + accountName() + " " + said + "\n", false);
  if (result == SharedAppend::missing) return false;
  // Also when the file could not be written: the system log still has it.
  writeSystemLog("talmidor", said);
  return result == SharedAppend::written;
}

}  // namespace talmidor
