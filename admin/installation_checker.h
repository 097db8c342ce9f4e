#pragma once
// The checker behind talmidor-admin check, shared by its parts (the settings, data and
// permissions in installation_check.cpp, the form in installation_check_form.cpp).

#include <array>
#include <map>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "admin/installation_files.h"
#include "app/module.h"
#include "config/item_reader.h"
#include "form/loader.h"
#include "platform/files.h"

namespace talmidor {

struct FormField;

namespace check_detail {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr size_t kHelpRecord = 80;

class Checker {
 public:
  explicit Checker(std::string root) : root_(std::move(root)) {}
  std::vector<InstallationFault> faults;

  void fault(const std::string& file, int line, const std::string& message) {
    faults.push_back({file, line, message});
  }
  std::string path(const std::string& relative) const { return root_ + relative; }

  // The bytes of a text file; false (after a fault) when it cannot be read.
  bool text(const std::string& relative, std::string& out, bool required = true) {
    FileRead read = readRegularFile(path(relative), out);
    if (read != FileRead::ok) {
      if (required || read != FileRead::missing) {
        fault(relative, 0, read == FileRead::missing ? "missing" : "cannot be read");
      }
      return false;
    }
    return true;
  }

  // The lines of a text file in the suite's form (CR LF or LF), as code page 850 bytes; false
  // (after a fault) when it cannot be read.
  bool lines(const std::string& relative, std::vector<std::string>& out, bool required = true) {
    std::string text;
    if (!this->text(relative, text, required)) return false;
    size_t eof = text.find('\x1A');
    if (eof != std::string::npos) text.resize(eof);
    out = textLines(text);
    return true;
  }

  void checkSettings();
  void checkCatalogue();
  bool checkCatalogueRecord(const std::string& relative, ItemReader& reader);
  void checkForm();
  void checkFormRecords(const std::string& relative, const FormLines& lines);
  void checkFormFields(const std::string& relative, const FormLines& lines);
  void checkFormLookups(const std::string& relative, const FormLines& lines);
  void checkFormLabel(const std::string& relative, int line, const FormField& field, int p, int f,
                      int width);
  void checkHelp();
  void checkDefinitions();
  void checkDataFiles();
  void checkDataFile(const ModuleDataFile& file, bool onServer);
  void checkPermissions();

 private:
  std::string root_;
  // Catalogue: Catalan text to its four texts (CAT, GLG, OCI, SPA as the file holds them).
  std::map<std::string, std::array<std::string, 4>> catalogue_;
  bool catalogueRead_ = false;
  std::vector<std::string> terminals_;
};

// S without the blanks and tabs at its ends.
std::string trim(const std::string& s);

}  // namespace check_detail
}  // namespace talmidor
