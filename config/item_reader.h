#pragma once
// The one reader of the suite's quoted, comma-separated text files: the form file, the
// message catalogue and the calculator's tape file. An item ends at a comma or at a line end
// (CR LF, and for files copied through Unix tools a lone LF or CR too); blanks before an item
// are skipped; tabs inside an unquoted item are dropped; a quoted item runs to its closing
// quote and may hold commas (there is no escape); a byte 26 ends the file.
//
// Where the files differ, each keeps the rule its classic reader had, because files written
// for that reader rely on it:
//
// | rule                                     | form         | catalogue         | tape     |
// |------------------------------------------|--------------|-------------------|----------|
// | a quote that is never closed runs to     | the line end | the end of file   | line end |
// | text after a closing quote, to the comma | dropped      | the next item (1) | dropped  |
// | a tab before an item                     | a blank      | kept (2)          | a blank  |
// | blanks at the end of an unquoted item    | kept         | kept              | cut      |
// | a blank line                             | empty item   | empty item        | no item  |
//
// (1) blanks and line feeds after the quote are skipped first. (2) only spaces are skipped,
// and the tab itself is dropped as inside any unquoted item, so a tab before a quote makes
// the quote part of an unquoted item.
//
// The form's items are counted by position, so a blank line is an empty item there (and a
// 0 where a number belongs); the catalogue is records of four fields in a row, line ends
// carrying no meaning, so a quoted text may run over lines; the tape file is written by the
// calculator itself, one line per record, and read back leniently.

#include <cstddef>
#include <string>
#include <string_view>

namespace talmidor {

// The rules where the files differ (see the table above).
struct ItemRules {
  bool unclosedQuoteRunsToFileEnd = false;
  bool textAfterQuoteBeginsNextItem = false;
  bool tabIsBlankBeforeItem = true;
  bool unquotedEndBlanksCut = false;
  bool blankLineHoldsNoItem = false;
};

inline constexpr ItemRules kFormItemRules{};
inline constexpr ItemRules kCatalogueItemRules{.unclosedQuoteRunsToFileEnd = true,
                                               .textAfterQuoteBeginsNextItem = true,
                                               .tabIsBlankBeforeItem = false};
inline constexpr ItemRules kTapeItemRules{.unquotedEndBlanksCut = true,
                                          .blankLineHoldsNoItem = true};

struct Item {
  std::string_view text;  // inside the reader's bytes
  bool quoted = false;    // it began with a double quote
  bool closed = true;     // false for a quoted item whose closing quote is missing
};

// Reads the items of bytes it does not own. An unquoted item holding tabs is closed up in
// place, so the bytes change and must outlive the items.
class ItemReader {
 public:
  ItemReader(char* data, size_t size, ItemRules rules);
  ItemReader(std::string& text, ItemRules rules) : ItemReader(text.data(), text.size(), rules) {}

  // True when no item is left (blank lines that hold no item are passed over first).
  bool atEnd();
  // The next item; an empty unquoted one at the end.
  Item next();
  std::string text() { return std::string(next().text); }

  // The line (from 1) on which the next item begins.
  int line();
  // True right after a line end.
  bool afterLineEnd() const {
    return at_ > 0 && at_ <= size_ && (data_[at_ - 1] == '\r' || data_[at_ - 1] == '\n');
  }
  // True when the next item begins a line (or nothing is left).
  bool atLineStart() const { return at_ == 0 || at_ >= size_ || afterLineEnd(); }
  // Passes over the lines whose first non-blank character is c (comment lines).
  void skipLinesStartingWith(char c);
  // Passes over the rest of the current line and its line end.
  void skipLine();

 private:
  bool isLineEnd(size_t at) const { return at < size_ && (data_[at] == '\r' || data_[at] == '\n'); }
  bool isBlank(char c) const { return c == ' ' || (c == '\t' && rules_.tabIsBlankBeforeItem); }
  void skipLineEnd();
  void skipBlankLines();
  Item quoted();
  Item unquoted();
  void closeAfterQuote();

  char* data_;
  size_t size_;
  ItemRules rules_;
  size_t at_ = 0;
  size_t counted_ = 0;  // line ends before this position are counted in line_
  int line_ = 1;
};

}  // namespace talmidor
