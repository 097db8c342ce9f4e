#include "config/item_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace talmidor {
namespace {

// The items as "line:text", quoted ones in brackets ("[" alone when the quote is never
// closed), joined by "|".
std::string itemsOf(std::string text, ItemRules rules) {
  ItemReader reader(text, rules);
  std::string shown;
  while (!reader.atEnd()) {
    int line = reader.line();
    Item item = reader.next();
    if (!shown.empty()) shown += "|";
    shown += std::to_string(line) + ":";
    if (item.quoted) shown += "[";
    shown += item.text;
    if (item.quoted && item.closed) shown += "]";
  }
  return shown;
}

struct Case {
  const char* what;
  std::string text;
  std::string expected;
};

void expectItems(const Case* begin, const Case* end, ItemRules rules) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(itemsOf(c->text, rules), c->expected) << c->what;
  }
}

// What every file shares: commas and line ends of every kind, quotes holding commas, tabs
// dropped inside unquoted items, the end-of-file byte.
TEST(ItemReaderTest, RulesEveryFileShares) {
  const Case cases[] = {
      {"commas and quotes", " a, \"b, c\" ,d\r\n", "1:a|1:[b, c]|1:d"},
      {"CR LF, LF and CR end lines", "a\r\nb\nc\rd", "1:a|2:b|3:c|4:d"},
      {"tabs inside dropped", "1\t2\t3,x", "1:123|1:x"},
      {"byte 26 ends the file", "a,b\x1A,c\r\nd", "1:a|1:b"},
      {"empty file", "", ""},
  };
  for (ItemRules rules : {kFormItemRules, kCatalogueItemRules, kTapeItemRules}) {
    expectItems(std::begin(cases), std::end(cases), rules);
  }
}

TEST(ItemReaderTest, FormRules) {
  const Case cases[] = {
      {"unclosed quote ends at the line end", "\"abc, d\r\n5", "1:[abc, d|2:5"},
      {"text after the closing quote dropped", "\"a\" junk,b", "1:[a]|1:b"},
      {"blank line is one empty item", "1\r\n\r\n2\r\n", "1:1|2:|3:2"},
      {"trailing blanks of an unquoted item kept", "ab  ,\tc", "1:ab  |1:c"},
      {"a tab before a quote is a blank", "\t\"q\"", "1:[q]"},
  };
  expectItems(std::begin(cases), std::end(cases), kFormItemRules);
}

TEST(ItemReaderTest, CatalogueRules) {
  const Case cases[] = {
      {"unclosed quote runs to the end of the file", "\"a,\r\nb", "1:[a,\r\nb"},
      {"a quoted text may run over lines", "\"a\r\nb\",c", "1:[a\r\nb]|2:c"},
      {"text after the closing quote begins the next item", "\"a\" b,c", "1:[a]|1:b|1:c"},
      {"LF line ends after quotes", "\"a\"\n\"b\"\n", "1:[a]|2:[b]"},
      {"only spaces are skipped before an item", "\t\"q\"", "1:\"q\""},
      {"blank line is one empty item", "a\r\n\r\nb", "1:a|2:|3:b"},
  };
  expectItems(std::begin(cases), std::end(cases), kCatalogueItemRules);
}

TEST(ItemReaderTest, TapeRules) {
  const Case cases[] = {
      {"blank lines hold no item", "1\r\n  \r\n\r\n2,\"+\"\r\n", "1:1|4:2|4:[+]"},
      {"unquoted items lose their end blanks", " 17 , 3\t ,x", "1:17|1:3|1:x"},
      {"unclosed quote ends at the line end", "\"+\r\n1", "1:[+|2:1"},
      {"a trailing comma gives an empty item", "1,\r\n2", "1:1|1:|2:2"},
  };
  expectItems(std::begin(cases), std::end(cases), kTapeItemRules);
}

TEST(ItemReaderTest, CommentLinesAndSkippedLines) {
  std::string text = "' one\r\n  ' two\r\n1,2\r\nrest, of, line\r\n3";
  ItemReader reader(text, kFormItemRules);
  reader.skipLinesStartingWith('\'');
  EXPECT_EQ(reader.line(), 3);
  EXPECT_EQ(reader.text(), "1");
  reader.skipLine();  // the rest of line 3
  reader.skipLine();  // line 4
  EXPECT_EQ(reader.line(), 5);
  EXPECT_EQ(reader.text(), "3");
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.text(), "");  // past the end: empty items
}

}  // namespace
}  // namespace talmidor
