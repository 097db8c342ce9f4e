/*
 * Turns a seek mode into the point where a search in key order starts, and provides a sentinel key
 * that sorts after every real key.
 */
#include "store/store_engine.h"

namespace talmidor {

const std::string& afterEveryKey() {
  static const std::string after(kMaxKeyLength + 1, '\xFF');
  return after;
}

SeekStart seekStart(SeekMode mode, std::string_view form) {
  SeekStart start;
  start.forward = mode == SeekMode::Equal || mode == SeekMode::Greater ||
                  mode == SeekMode::GreaterOrEqual || mode == SeekMode::First;
  start.bound = form;
  switch (mode) {
    case SeekMode::Greater:
    case SeekMode::LessOrEqual:
      // Greater going forward then skips every record equal to the key, and LessOrEqual going
      // backward takes them in.
      start.position = kAfterEveryPosition;
      break;
    case SeekMode::First:
      start.bound = std::string_view();
      break;
    case SeekMode::Last:
      start.bound = afterEveryKey();
      start.position = kAfterEveryPosition;
      break;
    default:
      break;
  }
  return start;
}

}  // namespace talmidor
