#include "config/item_reader.h"

#include <cstring>

namespace talmidor {

ItemReader::ItemReader(char* data, size_t size, ItemRules rules)
    : data_(data), size_(size), rules_(rules) {
  const void* mark = size > 0 ? std::memchr(data, 0x1A, size) : nullptr;
  if (mark != nullptr) size_ = static_cast<size_t>(static_cast<const char*>(mark) - data);
}

bool ItemReader::atEnd() {
  skipBlankLines();
  return at_ >= size_;
}

void ItemReader::skipLineEnd() {
  if (at_ < size_ && data_[at_] == '\r') ++at_;
  if (at_ < size_ && data_[at_] == '\n') ++at_;
}

void ItemReader::skipBlankLines() {
  if (!rules_.blankLineHoldsNoItem) return;
  while (at_ < size_ && (at_ == 0 || data_[at_ - 1] == '\r' || data_[at_ - 1] == '\n')) {
    size_t end = at_;
    while (end < size_ && (data_[end] == ' ' || data_[end] == '\t')) ++end;
    if (end < size_ && !isLineEnd(end)) return;
    at_ = end;
    skipLineEnd();
  }
}

Item ItemReader::next() {
  skipBlankLines();
  while (at_ < size_ && isBlank(data_[at_])) ++at_;
  if (at_ >= size_) return {};
  return data_[at_] == '"' ? quoted() : unquoted();
}

Item ItemReader::quoted() {
  const size_t start = at_ + 1;
  size_t close = start;
  if (rules_.unclosedQuoteRunsToFileEnd) {
    const void* quote = std::memchr(data_ + start, '"', size_ - start);
    close = quote != nullptr ? static_cast<size_t>(static_cast<const char*>(quote) - data_) : size_;
  } else {
    while (close < size_ && data_[close] != '"' && !isLineEnd(close)) ++close;
  }
  Item item{{data_ + start, close - start}, true, close < size_ && data_[close] == '"'};
  at_ = item.closed ? close + 1 : close;
  closeAfterQuote();
  return item;
}

void ItemReader::closeAfterQuote() {
  if (rules_.textAfterQuoteBeginsNextItem) {
    // Blanks and line feeds up to the comma or CR that closes the item; anything else already
    // belongs to the next item (so a file with LF line ends still reads item by item).
    while (at_ < size_ && (data_[at_] == ' ' || data_[at_] == '\t' || data_[at_] == '\n')) ++at_;
    if (at_ < size_ && data_[at_] == ',') {
      ++at_;
    } else if (at_ < size_ && data_[at_] == '\r') {
      skipLineEnd();
    }
    return;
  }
  while (at_ < size_ && data_[at_] != ',' && !isLineEnd(at_)) ++at_;
  if (at_ < size_ && data_[at_] == ',') {
    ++at_;
  } else {
    skipLineEnd();
  }
}

Item ItemReader::unquoted() {
  const size_t start = at_;
  size_t end = at_;  // end of the closed-up text
  while (at_ < size_ && data_[at_] != ',' && !isLineEnd(at_)) {
    char c = data_[at_++];
    if (c != '\t') data_[end++] = c;
  }
  if (at_ < size_ && data_[at_] == ',') {
    ++at_;
  } else {
    skipLineEnd();
  }
  if (rules_.unquotedEndBlanksCut) {
    while (end > start && data_[end - 1] == ' ') --end;
  }
  return {{data_ + start, end - start}, false, true};
}

int ItemReader::line() {
  skipBlankLines();
  while (counted_ < at_) {
    char c = data_[counted_++];
    if (c == '\n' || (c == '\r' && (counted_ >= size_ || data_[counted_] != '\n'))) ++line_;
  }
  return line_;
}

void ItemReader::skipLinesStartingWith(char c) {
  while (!atEnd()) {
    size_t end = at_;
    while (end < size_ && !isLineEnd(end)) ++end;
    size_t first = at_;
    while (first < end && (data_[first] == ' ' || data_[first] == '\t')) ++first;
    if (first >= end || data_[first] != c) return;
    at_ = end;
    skipLineEnd();
  }
}

void ItemReader::skipLine() {
  while (at_ < size_ && !isLineEnd(at_)) ++at_;
  skipLineEnd();
}

}  // namespace talmidor
