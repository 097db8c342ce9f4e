/*
 * Turns a definition text into a FileDefinition, and a FileDefinition back into such text.
 * DefinitionParser reads line by line, drops '#' comments and dispatches on the first word,
 * building its own definition d_. After the last line it checks that a record length was given and
 * each key has a segment, and it fills the alternate table. It then builds the creation block and
 * parses it with parseCreationBlock, so the store's own rules judge the layout; the caller's
 * definition is written only when that passes. describeDefinition writes the same words the parser
 * reads.
 */
#include "keyed/definition_text.h"

#include <sstream>
#include <vector>

#include "store/record_manager.h"

namespace talmidor {

namespace {

struct TypeName {
  const char* name;
  uint16_t flags;
  uint8_t extendedType;
};

// "string" carries no flags; "binary" sets kKeyBinary; the others set kKeyExtendedType together
// with an extended type code.
constexpr TypeName kTypes[] = {
    {"string", 0, 0},
    {"binary", kKeyBinary, 0},
    {"integer", kKeyExtendedType, kTypeInteger},
    {"lstring", kKeyExtendedType, kTypeLengthString},
    {"zstring", kKeyExtendedType, kTypeZeroString},
    {"unsigned", kKeyExtendedType, kTypeUnsignedBinary},
};

// Base 0 takes "0x1F" as hex, a leading 0 as octal and the rest as decimal. The whole word must be
// used, so "12a" fails, and out-of-range values throw and fail.
bool parseNumber(const std::string& word, long& value) {
  if (word.empty()) return false;
  size_t used = 0;
  try {
    value = std::stol(word, &used, 0);
  } catch (...) {
    return false;
  }
  return used == word.size();
}

// Two hex digits per byte, each pair read with a "0x" prefix: "4A20" appends 0x4A and 0x20. An odd
// count fails.
bool appendHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    long v = 0;
    if (!parseNumber("0x" + hex.substr(i, 2), v)) return false;
    bytes += static_cast<char>(v);
  }
  return true;
}

// Two upper-case digits: 10 gives "0A".
std::string hexByte(unsigned v) {
  const char* digits = "0123456789ABCDEF";
  return {digits[(v >> 4) & 15], digits[v & 15]};
}

// Reads a definition text line by line, one step per leading word, then checks
// the whole as the store would at creation.
class DefinitionParser {
 public:
  explicit DefinitionParser(std::string& error) : error_(error) {}

  bool parse(const std::string& text, FileDefinition& definition) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // The line number is counted only for fail's messages.
      ++number_;
      if (!parseLine(line)) return false;
    }
    number_ = 0;  // what follows is about the whole text
    return checkComplete() && fillAlternateTable() && checkWithStore(definition);
  }

 private:
  bool fail(const std::string& message) {
    error_ = "line " + std::to_string(number_) + ": " + message;
    return false;
  }

  bool parseLine(std::string line) {
    // '#' starts a comment running to the end of the line.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) return true;
    if (w[0] == "record" || w[0] == "page") return parseSize(w);
    if (w[0] == "key") return parseKey(w);
    if (w[0] == "segment") return parseSegment(w);
    if (w[0] == "alternate") return parseAlternate(w);
    if (w[0] == "table") return parseTable(w);
    return fail("unknown word \"" + w[0] + "\"");
  }

  // "record N" or "page N".
  bool parseSize(const std::vector<std::string>& w) {
    long v = 0;
    // Only 0 to 65535 is accepted, so the value fits the 16-bit field.
    if (w.size() != 2 || !parseNumber(w[1], v) || v < 0 || v > 65535) {
      return fail(w[0] + " takes one number");
    }
    if (w[0] == "record") {
      d_.recordLength = static_cast<uint16_t>(v);
      haveRecord_ = true;
    } else {
      d_.pageSize = static_cast<uint16_t>(v);
    }
    return true;
  }

  // "key" and its options.
  bool parseKey(const std::vector<std::string>& w) {
    KeySpec key;
    SegmentSpec common;
    common.flags = 0;
    for (size_t i = 1; i < w.size(); ++i) {
      long v = 0;
      if (w[i] == "duplicates") {
        common.flags |= kKeyDuplicates;
      } else if (w[i] == "modifiable") {
        common.flags |= kKeyModifiable;
      } else if (w[i].rfind("null=", 0) == 0 && parseNumber("0x" + w[i].substr(5), v) && v >= 0 &&
                 v <= 255) {
        common.flags |= kKeyNull;
        common.nullValue = static_cast<uint8_t>(v);
      } else {
        return fail("unknown key option \"" + w[i] + "\"");
      }
    }
    // The key's own options travel in its first segment until segments follow.
    key.segments.push_back(common);
    // Length 0 marks a key that has no segment yet; parseSegment and checkComplete both test for
    // it.
    key.segments.back().length = 0;
    d_.keys.push_back(key);
    return true;
  }

  // "segment position length [type] [descending] [nocase] [alternate]".
  bool parseSegment(const std::vector<std::string>& w) {
    if (d_.keys.empty()) return fail("segment before any key");
    long position = 0, length = 0;
    if (w.size() < 3 || !parseNumber(w[1], position) || !parseNumber(w[2], length) ||
        position < 1 || position > 65535 || length < 1 || length > 255) {
      return fail("segment takes a position and a length");
    }
    KeySpec& key = d_.keys.back();
    // A new segment starts from the first segment but keeps only the key-wide flags (duplicates,
    // modifiable, null) and its null value, dropping that segment's own type and order flags.
    SegmentSpec s = key.segments.front();
    s.flags &= kKeyDuplicates | kKeyModifiable | kKeyNull;
    s.position = static_cast<uint16_t>(position);
    s.length = static_cast<uint16_t>(length);
    s.extendedType = 0;
    size_t i = 3;
    // The type word is optional; an unknown word here falls to the option loop, which fails on it.
    if (i < w.size()) {
      for (const auto& t : kTypes) {
        if (w[i] == t.name) {
          s.flags |= t.flags;
          s.extendedType = t.extendedType;
          ++i;
          break;
        }
      }
    }
    for (; i < w.size(); ++i) {
      if (w[i] == "descending") {
        s.flags |= kKeyDescending;
      } else if (w[i] == "nocase") {
        s.flags |= kKeyCaseInsensitive;
      } else if (w[i] == "alternate") {
        s.flags |= kKeyAlternate;
      } else {
        return fail("unknown segment word \"" + w[i] + "\"");
      }
    }
    // The first segment replaces the placeholder. Each later one marks the segment before it as
    // segmented and is appended after it.
    if (key.segments.front().length == 0) {
      key.segments.front() = s;
    } else {
      key.segments.back().flags |= kKeySegmented;
      key.segments.push_back(s);
    }
    return true;
  }

  // "alternate name".
  bool parseAlternate(const std::vector<std::string>& w) {
    // The name may have up to 8 characters and is padded with spaces to 8.
    if (w.size() != 2 || w[1].size() > 8) {
      return fail("alternate takes a name of up to 8 characters");
    }
    d_.hasAlternate = true;
    d_.alternateName = w[1];
    d_.alternateName.resize(8, ' ');
    return true;
  }

  // "table upper", or "table" and hexadecimal bytes of the alternate sequence.
  bool parseTable(const std::vector<std::string>& w) {
    if (w.size() == 2 && w[1] == "upper") {
      tableUpper_ = true;
      return true;
    }
    // Bytes from several table lines accumulate; the total is checked only in fillAlternateTable.
    for (size_t i = 1; i < w.size(); ++i) {
      if (!appendHex(w[i], table_)) return fail("table takes hexadecimal bytes");
    }
    return true;
  }

  bool checkComplete() {
    if (!haveRecord_) return fail("no record length");
    for (size_t k = 0; k < d_.keys.size(); ++k) {
      if (d_.keys[k].segments.front().length == 0) {
        return fail("key " + std::to_string(k) + " has no segments");
      }
    }
    return true;
  }

  bool fillAlternateTable() {
    // Table lines are ignored when no alternate line was given.
    if (!d_.hasAlternate) return true;
    if (tableUpper_) {
      for (int c = 0; c < 256; ++c) {
        // "upper" maps a to z onto A to Z and leaves every other byte as it is.
        d_.alternateTable[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
      }
    } else if (table_.size() != 256) {
      return fail("the alternate table holds " + std::to_string(table_.size()) + " bytes, not 256");
    } else {
      for (int c = 0; c < 256; ++c) d_.alternateTable[c] = static_cast<uint8_t>(table_[c]);
    }
    return true;
  }

  // What Create would say about it, now rather than at the first open.
  bool checkWithStore(FileDefinition& definition) {
    // The creation block is built and parsed back, so the caller gets the store's verdict and the
    // store's own reading of the layout.
    std::string block = creationBlock(d_);
    FileDefinition check;
    int16_t status =
        parseCreationBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), check);
    if (status != 0) {
      return fail("the layout would be refused with status " + std::to_string(status));
    }
    if (d_.hasAlternate && !check.hasAlternate) {
      return fail("an alternate sequence is given but no segment uses it");
    }
    // The caller receives the definition parsed from the block, not d_.
    definition = std::move(check);
    return true;
  }

  std::string& error_;
  FileDefinition d_;
  std::string table_;
  bool tableUpper_ = false;
  bool haveRecord_ = false;
  int number_ = 0;  // the line being read, 0 once the whole text is checked
};

}  // namespace

bool parseDefinitionText(const std::string& text, FileDefinition& definition, std::string& error) {
  return DefinitionParser(error).parse(text, definition);
}

std::string describeDefinition(const FileDefinition& d) {
  std::ostringstream out;
  out << "record " << d.recordLength << "\npage " << d.pageSize << "\n";
  for (const auto& key : d.keys) {
    out << "key";
    // The options come in the order parseKey accepts them, with the null value as two hex digits.
    if (key.duplicates()) out << " duplicates";
    if (key.modifiable()) out << " modifiable";
    if (key.nullKey()) out << " null=" << hexByte(key.segments.front().nullValue);
    out << "\n";
    for (const auto& s : key.segments) {
      out << "segment " << s.position << " " << s.length;
      // "string" stays when no entry matches.
      const char* type = "string";
      for (const auto& t : kTypes) {
        // Extended segments are named by their extended type code. Others are named by the binary
        // flag alone: no flags gives "string", kKeyBinary gives "binary".
        bool extended = s.flags & kKeyExtendedType;
        if ((extended && (t.flags & kKeyExtendedType) && t.extendedType == s.extendedType) ||
            (!extended && t.flags == (s.flags & kKeyBinary))) {
          type = t.name;
          break;
        }
      }
      out << " " << type;
      if (s.flags & kKeyDescending) out << " descending";
      if (s.flags & kKeyCaseInsensitive) out << " nocase";
      if (s.flags & kKeyAlternate) out << " alternate";
      out << "\n";
    }
  }
  if (d.hasAlternate) {
    std::string name = d.alternateName;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    out << "alternate " << (name.empty() ? "-" : name) << "\n";
    // 8 lines of 32 bytes each give the 256 bytes fillAlternateTable requires, every byte written
    // as a pair that appendHex reads.
    for (int row = 0; row < 8; ++row) {
      out << "table ";
      for (int c = 0; c < 32; ++c) out << hexByte(d.alternateTable[row * 32 + c]);
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace talmidor
