#pragma once
// The desktop's clipboard reached through its command-line tools (wl-copy and wl-paste on
// Wayland, xclip on X), and the base64 of the terminal's own clipboard sequence (OSC 52).

#include <string>

namespace talmidor {

// The desktop clipboard's text as UTF-8; false when no tool is there or it failed (a tool
// that has not answered within two seconds is stopped).
bool readClipboardTool(std::string& utf8);
// Hands UTF-8 text to the desktop clipboard's tool, when there is one.
void writeClipboardTool(const std::string& utf8);

std::string base64(const std::string& bytes);

}  // namespace talmidor
