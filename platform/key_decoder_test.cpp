/*
 * Tests of the key decoder. Each case feeds its bytes whole into a fresh state and drains them
 * with quiet set. Each event is rendered as short text and the texts are joined and compared. The
 * last tests call takeKeyEvent by hand with quiet unset, to check that unfinished sequences and
 * characters wait, complete across reads or get settled. describe renders an event, decodeAll
 * drains a byte string, and checkCases runs a table and prints the bytes readably on failure.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace talmidor {
namespace {

// "key 3F00 S" / "release 1 at 5,10" / "move at 5,10": an event as a test reads it.
std::string describe(const ConsoleEvent& e) {
  char text[64];
  switch (e.kind) {
    case ConsoleEvent::Kind::Key: {
      // The key goes through uint16_t so that codes stored as negative int16_t, such as F11
      // (0x8500), print as 8500 and not sign-extended.
      std::snprintf(text, sizeof text, "key %04X", static_cast<uint16_t>(e.key));
      std::string result = text;
      // Letters come in the fixed order S, C, A, so Shift+Ctrl always reads "SC". Only these three
      // bits are shown; any other modifier bit adds only the space.
      if (e.modifiers) result += ' ';
      if (e.modifiers & kShift) result += 'S';
      if (e.modifiers & kLeftCtrl) result += 'C';
      if (e.modifiers & kLeftAlt) result += 'A';
      return result;
    }
    case ConsoleEvent::Kind::MouseRelease:
      std::snprintf(text, sizeof text, "release %d at %d,%d", e.button, e.row, e.column);
      return text;
    case ConsoleEvent::Kind::MouseMove:
      std::snprintf(text, sizeof text, "move at %d,%d", e.row, e.column);
      return text;
    // takeKeyEvent hands out only events whose kind is not None, so decodeAll never gets here.
    // Only a direct call with another kind does.
    default:
      return "none";
  }
}

// Everything the bytes decode to once the terminal has gone quiet, joined by " | ".
std::string decodeAll(const std::string& bytes) {
  // A fresh state for each call, so a held x10 button or an open paste cannot leak from one case
  // into the next.
  KeyDecoderState state;
  state.pending = bytes;
  std::string result;
  ConsoleEvent e;
  // With quiet set, an unfinished tail is settled rather than waited on, so the loop always
  // empties pending. A cut-short sequence settles to no event and adds nothing to the text.
  while (takeKeyEvent(state, true, e)) {
    if (!result.empty()) result += " | ";
    result += describe(e);
  }
  return result;
}

// terminal only names where the bytes come from; it appears in the failure message and nothing
// else.
struct Case {
  const char* terminal;
  std::string bytes;
  std::string expected;
};

void checkCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string shown;
    // ESC shows as \x1b, and other control bytes and bytes from 0x7F up show as two hex digits, so
    // a UTF-8 ç reads \xC3\xA7.
    for (char ch : c.bytes) {
      auto b = static_cast<unsigned char>(ch);
      if (b == 0x1B) {
        shown += "\\x1b";
      } else if (b < 0x20 || b >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        shown += hex;
      } else {
        shown += ch;
      }
    }
    // EXPECT rather than ASSERT, so every case in the table runs and each failure is reported.
    EXPECT_EQ(decodeAll(c.bytes), c.expected) << c.terminal << ": " << shown;
  }
}

TEST(KeyDecoder, FunctionKeysAloneAndWithModifiers) {
  // Worked example: "\x1b[15;5~" gives the parameters 15 and 5. 15 is functionKey(5) = 0x3B00 + 4
  // × 0x100 = 0x3F00, and 5 − 1 = 4 is the Ctrl bit. rxvt's 25 is functionKey(3) with Shift added,
  // so 3D00 S.
  checkCases({
      {"xterm", "\x1bOP", "key 3B00"},       {"xterm", "\x1bOS", "key 3E00"},
      {"xterm", "\x1b[15~", "key 3F00"},     {"xterm", "\x1b[21~", "key 4400"},
      {"xterm", "\x1b[23~", "key 8500"},     {"xterm", "\x1b[24~", "key 8600"},
      {"xterm", "\x1b[15;2~", "key 3F00 S"}, {"xterm", "\x1b[15;5~", "key 3F00 C"},
      {"xterm", "\x1b[15;3~", "key 3F00 A"}, {"xterm", "\x1b[15;9~", "key 3F00 A"},  // Meta
      {"xterm", "\x1b[1;2P", "key 3B00 S"},  {"xterm", "\x1b[1;6S", "key 3E00 SC"},
      {"xterm", "\x1b[24;5~", "key 8600 C"}, {"old xterm", "\x1bO2P", "key 3B00 S"},
      {"rxvt", "\x1b[11~", "key 3B00"},      {"rxvt", "\x1b[14~", "key 3E00"},
      {"rxvt", "\x1b[11^", "key 3B00 C"},    {"rxvt", "\x1b[15@", "key 3F00 SC"},
      {"rxvt", "\x1b[23$", "key 8500 S"},    {"rxvt", "\x1b[25~", "key 3D00 S"},
      {"rxvt", "\x1b[34~", "key 4400 S"},    {"rxvt", "\x1b\x1b[11~", "key 3B00 A"},
      {"linux", "\x1b[[A", "key 3B00"},      {"linux", "\x1b[[E", "key 3F00"},
      {"linux", "\x1b[17~", "key 4000"},     {"linux", "\x1b[29~", "key 4000 S"},
  });
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  // "\x1b[1;3A" loses its Alt in cursorKey. The older "\x1b[5D" has one parameter, so that one is
  // read as the modifier.
  checkCases({
      {"xterm", "\x1b[A", "key 4800"},      {"xterm", "\x1b[B", "key 5000"},
      {"xterm", "\x1b[C", "key 4D00"},      {"xterm", "\x1b[D", "key 4B00"},
      {"xterm app", "\x1bOA", "key 4800"},  {"xterm", "\x1b[H", "key 4700"},
      {"xterm", "\x1b[F", "key 4F00"},      {"xterm app", "\x1bOH", "key 4700"},
      {"xterm app", "\x1bOF", "key 4F00"},  {"xterm", "\x1b[E", "key 4C00"},
      {"xterm", "\x1b[1;5D", "key 4B00 C"}, {"xterm", "\x1b[1;5C", "key 4D00 C"},
      {"xterm", "\x1b[1;5H", "key 4700 C"}, {"xterm", "\x1b[1;3A", "key 4800"},
      {"older", "\x1b[5D", "key 4B00 C"},   {"all", "\x1b[Z", "key 0F00 S"},
      {"all", "\x1b[2~", "key 5200"},       {"all", "\x1b[3~", "key 5300"},
      {"all", "\x1b[5~", "key 4900"},       {"all", "\x1b[6~", "key 5100"},
      {"screen", "\x1b[1~", "key 4700"},    {"screen", "\x1b[4~", "key 4F00"},
      {"rxvt", "\x1b[7~", "key 4700"},      {"rxvt", "\x1b[8~", "key 4F00"},
      {"rxvt", "\x1b[7^", "key 4700 C"},    {"rxvt", "\x1bOd", "key 4B00 C"},
      {"rxvt", "\x1bOc", "key 4D00 C"},     {"rxvt", "\x1b[a", "key 4800 S"},
      {"rxvt", "\x1b[2$", "key 5200 S"},    {"rxvt", "\x1b\x1b[A", "key 4800"},
      {"keypad app", "\x1bOM", "key 000D"}, {"keypad app", "\x1bOq", "key 0031"},
      {"keypad app", "\x1bOk", "key 002B"},
  });
}

// Alt with a cursor or editing key arrives as that key (the Alt bit would start the Alt+keypad
// composition and swallow the next key); only the keypad's own digits keep Alt, as the keypad
// key of the digit.
TEST(KeyDecoder, AltWithCursorKeysIsTheKeyAlone) {
  // "\x1bO3t": 't' − 'p' = digit 4, and parameter 3 is Alt, so kKeypadDigitKeys[4], the Left key
  // 4B00, keeps the Alt bit. Without Alt, "\x1bOt" is the character 4.
  checkCases({
      {"xterm", "\x1b[1;3D", "key 4B00"},
      {"xterm", "\x1b[1;3H", "key 4700"},
      {"xterm", "\x1b[1;3F", "key 4F00"},
      {"xterm", "\x1b[5;3~", "key 4900"},
      {"xterm", "\x1b[2;3~", "key 5200"},
      {"xterm", "\x1b[3;3~", "key 5300"},
      {"xterm", "\x1b[1;7D", "key 4B00 C"},
      {"xterm", "\x1b[1;4A", "key 4800 S"},
      {"xterm Meta", "\x1b[1;9B", "key 5000"},
      {"rxvt", "\x1b\x1b[6~", "key 5100"},
      {"rxvt", "\x1b\x1bOD", "key 4B00"},
      {"xterm", "\x1b[15;3~", "key 3F00 A"},
      {"keypad app", "\x1bO3t", "key 4B00 A"},
      {"keypad app", "\x1b\x1bOw", "key 4700 A"},
      {"keypad app", "\x1bO1;3p", "key 5200 A"},
      {"keypad app", "\x1bOt", "key 0034"},
      {"Alt+Left, a", "\x1b[1;3Da", "key 4B00 | key 0061"},
  });
}

// Reports a terminal sends unasked (or in answer to a query of another program) are no keys.
TEST(KeyDecoder, TerminalReportsAreConsumedWhole) {
  // reportLength ends a report at an Esc that is not part of ST, so ESC [ B after a cut report
  // still decodes. Once quiet, "\x1bP" becomes Alt+P: the scan code 0x19 of p with Shift, because
  // P is upper case.
  checkCases({
      {"OSC with BEL", "\x1b]11;rgb:0000/0000/0000\ax", "key 0078"},
      {"OSC with ST", "\x1b]52;c;aGVsbG8=\x1b\\x", "key 0078"},
      {"DCS", "\x1bP1$r0;1m\x1b\\x", "key 0078"},
      {"APC", "\x1b_Gi=1;OK\x1b\\\x1b[A", "key 4800"},
      {"report cut by a key", "\x1b]11;rgb\x1b[B", "key 5000"},
      // Once the terminal is quiet, an unfinished report was Alt with the character.
      {"Alt+]", "\x1b]", "key 005D A"},
      {"Alt+P", "\x1bP", "key 1900 SA"},
      {"Alt+_ then a", "\x1b_a", "key 005F A | key 0061"},
  });
}

TEST(KeyDecoder, BracketedPasteGivesTheTextAsTypedCharacters) {
  // Inside a paste each stray Esc is dropped one byte at a time, so "\x1b[A" yields the characters
  // [ and A, and \r, \n and \t are dropped as field-moving keys.
  checkCases({
      {"paste", "\x1b[200~Caça 12\x1b[201~x",
       "key 0043 | key 0061 | key 0087 | key 0061 | key 0020 | key 0031 | key 0032 | key 0078"},
      // Line ends, tabs and other controls would move between fields or answer a question.
      {"controls", "\x1b[200~a\r\nb\tc\x1b\x7f\x1b[201~", "key 0061 | key 0062 | key 0063"},
      {"keys inside", "\x1b[200~\x1b[A\x1bx\x1b[201~\x1b[A",
       "key 005B | key 0041 | key 0078 | key 4800"},
  });
  // The closing marker split between reads is still the marker.
  KeyDecoderState state;
  ConsoleEvent e;
  // With quiet unset, "\x1b[20" matches the start of the closing marker, so pastedText returns
  // length 0 and takeKeyEvent keeps those bytes until the rest arrives.
  state.pending = "\x1b[200~a\x1b[20";
  ASSERT_TRUE(takeKeyEvent(state, false, e));
  EXPECT_EQ(describe(e), "key 0061");
  EXPECT_FALSE(takeKeyEvent(state, false, e));
  // Once the marker completes, pasting clears, and the following ESC [ A is decoded as Up rather
  // than as pasted text.
  state.pending += "1~\x1b[A";
  ASSERT_TRUE(takeKeyEvent(state, false, e));
  EXPECT_EQ(describe(e), "key 4800");
  EXPECT_FALSE(state.pasting);
}

TEST(KeyDecoder, SingleShiftKeysWithModifiers) {
  // "\x1bO1;6Q": singleShift reads p.back() = 6, and 6 − 1 = 5 means Shift and Ctrl; Q is F2,
  // 3C00.
  checkCases({
      {"xterm", "\x1bO1;5P", "key 3B00 C"},
      {"xterm", "\x1bO1;2S", "key 3E00 S"},
      {"xterm", "\x1bO1;5A", "key 4800 C"},
      {"xterm", "\x1bO1;6Q", "key 3C00 SC"},
      {"old xterm", "\x1bO5R", "key 3D00 C"},
  });
}

TEST(KeyDecoder, CharactersControlKeysAndAltLetters) {
  // Alt+X gives x's scan code 0x2D plus Shift. "\x1b\x18" is Ctrl+X, which withAlt maps to the
  // same scan code. "\x1b\r" keeps 000D because 13 is excluded. "\xC3z" fails the continuation
  // check at its second byte, so only \xC3 is dropped. The lone \xE7 opens a three-byte form, and
  // with quiet it is dropped whole.
  checkCases({
      {"all", "a", "key 0061"},
      {"all", "\r", "key 000D"},
      {"all", "\n", "key 000D"},
      {"all", "\t", "key 0009"},
      {"all", "\x7f", "key 0008"},
      {"all", "\x08", "key 0008"},
      {"all", "\x03", "key 0003 C"},
      {"all", "\x11", "key 0011 C"},
      {"all", "\x16", "key 0016 C"},
      {"all", std::string(1, '\0'), ""},
      {"all", "\x1bx", "key 2D00 A"},
      {"all", "\x1bX", "key 2D00 SA"},
      {"all",
       "\x1b"
       "c",
       "key 2E00 A"},
      {"all",
       "\x1b"
       "e",
       "key 1200 A"},
      {"all",
       "\x1b"
       "f",
       "key 2100 A"},
      {"all", "\x1bq", "key 1000 A"},
      {"all", "\x1bm", "key 3200 A"},
      {"all",
       "\x1b"
       "1",
       "key 7800 A"},
      {"all",
       "\x1b"
       "0",
       "key 8100 A"},
      {"all", "\x1b.", "key 002E A"},
      {"all", "\x1b\x18", "key 2D00 CA"},
      {"all", "\x1b\r", "key 000D A"},
      {"xterm", "\x1b[27;5;9~", "key 0009 C"},
      {"kitty", "\x1b[120;3u", "key 2D00 A"},
      // UTF-8 typed text becomes code page 850; what it cannot hold is dropped.
      {"utf-8", "ç", "key 0087"},
      {"utf-8", "à", "key 0085"},
      {"utf-8", "é", "key 0082"},
      {"utf-8", "Ñ", "key 00A5"},
      {"utf-8", "·", "key 00FA"},
      {"utf-8", "€", ""},
      {"utf-8", "►", ""},
      {"utf-8", "a€b", "key 0061 | key 0062"},
      {"utf-8", "\x1bx\xC3\xA7", "key 2D00 A | key 0087"},
      {"utf-8", "\x1b\xC3\xA7", "key 0087 A"},
      {"broken utf-8", "\xA7z", "key 007A"},
      {"broken utf-8", "\xC3z", "key 007A"},
      {"latin-1", "\xE7", ""},
  });
}

TEST(KeyDecoder, MouseReports) {
  // Each value is offset by 32, as x10Mouse subtracts it again.
  auto x10 = [](int code, int column, int row) {
    return std::string("\x1b[M") + static_cast<char>(32 + code) + static_cast<char>(32 + column) +
           static_cast<char>(32 + row);
  };
  // SGR code 16 (Ctrl) still has low bits 0, so button 1. Code 1, the middle button, maps to 0 and
  // gives only a move. An x10 release (code 3) names no button, so the button saved at the press
  // is used; a release with no press before it is a move.
  checkCases({
      {"sgr", "\x1b[<0;10;5m", "release 1 at 5,10"},
      {"sgr", "\x1b[<2;80;25m", "release 2 at 25,80"},
      {"sgr", "\x1b[<0;10;5M", "move at 5,10"},
      {"sgr", "\x1b[<32;7;8M", "move at 8,7"},
      {"sgr", "\x1b[<1;3;3m", "move at 3,3"},        // the middle button only moves
      {"sgr", "\x1b[<64;1;1M\x1b[<65;1;1M", ""},     // wheel
      {"sgr", "\x1b[<16;4;2m", "release 1 at 2,4"},  // with Ctrl
      {"x10", x10(0, 10, 5) + x10(3, 11, 6), "move at 5,10 | release 1 at 6,11"},
      {"x10", x10(2, 1, 1) + x10(3, 2, 2), "move at 1,1 | release 2 at 2,2"},
      {"x10", x10(3, 2, 2), "move at 2,2"},
  });
}

TEST(KeyDecoder, SequencesAndOddBytesInOneRead) {
  // "\x1b[?1;2c" has a prefix and so makes no key. In "\x1b[>1;2 q" the space is an intermediate
  // byte, skipped up to and including q. In "\x1bO\x1b[A" the Esc after O is a stray byte, so ESC
  // O is settled as Alt+O: 0x18 with Shift.
  checkCases({
      {"many", "ab\x1b[A\x7f\x1bOP", "key 0061 | key 0062 | key 4800 | key 0008 | key 3B00"},
      {"unknown", "\x1b[99~x", "key 0078"},
      {"unknown", "\x1b[?1;2cx", "key 0078"},
      {"unknown", "\x1b[>1;2 qx", "key 0078"},
      {"two Esc", "\x1b\x1b", "key 001B | key 001B"},
      {"Esc then key", "\x1b\x1bOP", "key 3B00 A"},
      {"cut short", "\x1b[1;", ""},
      {"Alt+[", "\x1b[", "key 005B A"},
      {"Alt+O", "\x1bO", "key 1800 SA"},
      {"Alt+O then key", "\x1bO\x1b[A", "key 1800 SA | key 4800"},
  });
}

TEST(KeyDecoder, UnfinishedSequencesWaitForMoreBytesOrForQuiet) {
  KeyDecoderState state;
  ConsoleEvent e;
  // A lone Esc is held back until the terminal is quiet: it may begin a sequence.
  state.pending = "\x1b";
  // Quiet unset: a lone Esc may begin a sequence, so nothing is taken and the byte stays pending.
  EXPECT_FALSE(takeKeyEvent(state, false, e));
  EXPECT_EQ(state.pending, "\x1b");
  ASSERT_TRUE(takeKeyEvent(state, true, e));
  EXPECT_EQ(describe(e), "key 001B");
  EXPECT_TRUE(state.pending.empty());

  // A sequence split across reads decodes once complete.
  for (std::string part : {"\x1b", "[1", ";2", "P"}) {
    EXPECT_FALSE(takeKeyEvent(state, false, e)) << part;
    state.pending += part;
  }
  ASSERT_TRUE(takeKeyEvent(state, false, e));
  EXPECT_EQ(describe(e), "key 3B00 S");

  // So does a UTF-8 character split between two reads.
  state.pending = "\xC3";
  EXPECT_FALSE(takeKeyEvent(state, false, e));
  state.pending += "\xA7";
  ASSERT_TRUE(takeKeyEvent(state, false, e));
  EXPECT_EQ(describe(e), "key 0087");

  // The quiet settles a cut-off sequence without taking the key after it.
  state.pending = "\x1b[15;";
  // Quiet settles "\x1b[15;" as a sequence cut short: the bytes are dropped whole and no event is
  // made.
  EXPECT_FALSE(takeKeyEvent(state, true, e));
  EXPECT_TRUE(state.pending.empty());
  // Nor does a sequence that never ends hold the keys back for ever.
  state.pending = "\x1b[" + std::string(40, '1');
  EXPECT_FALSE(takeKeyEvent(state, false, e));
  EXPECT_TRUE(state.pending.empty());
  // "\x1bq" is complete without quiet, because characterKey needs no more bytes for q; it gives
  // Alt with q's scan code 0x10.
  state.pending = "\x1bq";
  ASSERT_TRUE(takeKeyEvent(state, false, e));
  EXPECT_EQ(describe(e), "key 1000 A");
}

}  // namespace
}  // namespace talmidor
