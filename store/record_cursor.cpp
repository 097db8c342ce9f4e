/*
 * Implements the record manager's reads and writes once, over an engine's narrow steps. A search
 * or step finds a row, and take() either makes it current or, for a locked read, locks it and
 * reads it again through lockFound; when the row moved meanwhile, the search is tried again, up to
 * kLockedReadAttempts times. Writes go through changeCurrent, which begins the engine's change,
 * reads what is stored, checks key forms against the new record, writes and ends the change.
 * current_ is the record last reached, and step continues from its key, form and position;
 * singleLock_ is the one single-record lock, moved by each locked read and given up by a
 * successful update or delete.
 */
#include "store/record_cursor.h"

namespace talmidor {

namespace {

// How often a locked read searches again when the record it found moved while its lock was
// awaited, before it answers that the record is locked.
constexpr int kLockedReadAttempts = 3;

}  // namespace

// Each key's raw value is extracted into rawKey_ and collated into out; collateKey's result marks
// the key as present, so a record whose value on a key is null gets present false there.
void RecordCursor::formsOf(std::string_view record, KeyForms& out) {
  size_t keys = def_.keys.size();
  out.forms.resize(keys);
  out.present.resize(keys);
  for (size_t k = 0; k < keys; ++k) {
    extractKey(def_, static_cast<int>(k), record, rawKey_);
    out.present[k] = collateKey(def_, static_cast<int>(k), rawKey_, out.forms[k]);
  }
}

// record points into the engine's row and is valid only until its next step; the collation form is
// copied because current_ must outlive that view.
void RecordCursor::makeCurrent(int keyNo, const FoundRow& row, std::string_view& record) {
  current_.valid = true;
  current_.exists = true;
  current_.hasKey = row.hasKey;
  current_.key = keyNo;
  current_.collation.assign(row.form);
  current_.position = row.position;
  record = row.data;
}

void RecordCursor::takeSingleLock(uint32_t position) {
  // Only one single-record lock is kept: one held on another position is released, while taking
  // the same position again keeps the one lock without unlocking it.
  if (singleLock_ != 0 && singleLock_ != position) unlockRecord(singleLock_);
  singleLock_ = position;
}

void RecordCursor::releaseSingleLockOn(uint32_t position) {
  // Does nothing when the lock is on another record or none is held, as after a write on a record
  // read without a lock.
  if (singleLock_ != position) return;
  unlockRecord(position);
  singleLock_ = 0;
}

int16_t RecordCursor::lockedRowAt(int keyNo, uint32_t position, bool wait, FoundRow& row,
                                  bool& locked) {
  // locked stays false when the lock fails, so callers know nothing is to be released and answer
  // the lock's status.
  locked = false;
  if (int16_t s = lockRecord(position, wait)) return s;
  locked = true;
  return rowAt(keyNo, position, row);
}

int16_t RecordCursor::lockFound(int keyNo, uint32_t position, LockRequest lock,
                                std::string_view& record, bool& vanished) {
  // Remembers whether the lock was held before this call, so that a failure releases only a lock
  // taken here and never one the caller already held.
  const bool hadIt = holdsRecord(position);
  // The record was found before the lock was taken: it is read again under the lock, so that
  // what the caller holds locked is what is stored. Another user may have deleted it, or
  // changed its key, meanwhile: then it is not the record that was sought.
  FoundRow row;
  bool locked = false;
  int16_t status = lockedRowAt(keyNo, position, lock == LockRequest::Wait, row, locked);
  if (!locked) return status;
  // The row moved when its key is now null or its form differs from the one found before the lock,
  // e.g. found as "A" and re-read as "B" after another user raised the key.
  const bool moved = status == kStatusOk && (!row.hasKey || row.form != foundForm_);
  if (status != kStatusOk || moved) {
    if (!hadIt) unlockRecord(position);
    // A position now empty counts as vanished, like a moved key, so the caller searches again; any
    // other read failure is answered as it is.
    if (status == kStatusInvalidRecordPosition || moved) {
      vanished = true;
      return kStatusOk;
    }
    return status;
  }
  takeSingleLock(position);
  makeCurrent(keyNo, row, record);
  return kStatusOk;
}

int16_t RecordCursor::take(int keyNo, const FoundRow& row, LockRequest lock,
                           std::string_view& record, bool& vanished) {
  // An unlocked read uses the row's views directly and lets the engine keep its view for the next
  // call.
  if (lock == LockRequest::None) {
    keepView();
    makeCurrent(keyNo, row, record);
    return kStatusOk;
  }
  // The row's views go with what the engine had open, which a locked read lets go of.
  foundForm_.assign(row.form);
  const uint32_t position = row.position;
  readFresh();
  return lockFound(keyNo, position, lock, record, vanished);
}

int16_t RecordCursor::seek(int keyNo, SeekMode mode, std::string_view rawKey, LockRequest lock,
                           std::string_view& record) {
  beginRead();
  // The raw key is collated once; seekStart turns the mode and that form into where the search
  // begins, reused by every attempt below.
  collateKey(def_, keyNo, rawKey, seekForm_);
  const SeekStart start = seekStart(mode, seekForm_);
  // The engine's one-step locked search is tried only for locked reads; kNotOffered breaks out to
  // the loop below, which then finds the row and locks it itself.
  for (int attempt = 0; lock != LockRequest::None && attempt < kLockedReadAttempts; ++attempt) {
    FoundRow row;
    bool vanished = false;
    int16_t status = lockedFirstRow(keyNo, mode, start, lock == LockRequest::Wait, row, vanished);
    if (status == kNotOffered) break;
    if (vanished) {
      // A row that moved on every attempt is answered as locked, so a record whose key keeps
      // changing cannot keep the search going forever.
      if (attempt + 1 == kLockedReadAttempts) return kStatusRecordLocked;
      continue;
    }
    if (status == kStatusEndOfFile && mode == SeekMode::Equal) return kStatusKeyNotFound;
    if (status != kStatusOk) return status;
    takeSingleLock(row.position);
    makeCurrent(keyNo, row, record);
    return kStatusOk;
  }
  for (int attempt = 0; attempt < kLockedReadAttempts; ++attempt) {
    FoundRow row;
    int16_t status = firstRow(keyNo, mode, start, row);
    // An Equal search may be handed the next greater row; a different form means no equal key
    // exists, so the run is dropped and it is treated as the end.
    if (mode == SeekMode::Equal && status == kStatusOk && row.form != seekForm_) {
      dropRun();
      status = kStatusEndOfFile;
    }
    if (status == kStatusEndOfFile && mode == SeekMode::Equal) return kStatusKeyNotFound;
    if (status != kStatusOk) return status;
    bool vanished = false;
    // A vanished row sends the loop back to the same start, which now skips a deleted record or
    // finds the moved one at its new place.
    status = take(keyNo, row, lock, record, vanished);
    if (!vanished) return status;
  }
  return kStatusRecordLocked;
}

int16_t RecordCursor::step(int keyNo, bool forward, LockRequest lock, std::string_view& record) {
  // A step needs a current record with a key on keyNo to continue from; a record deleted through
  // this handle still qualifies, since its form and position are kept.
  if (!current_.valid || !current_.hasKey) return kStatusInvalidPositioning;
  if (current_.key != keyNo) return kStatusDifferentKeyNumber;
  beginRead();
  for (int attempt = 0; attempt < kLockedReadAttempts; ++attempt) {
    FoundRow row;
    // nextRow starts from the current form and position, so after a delete it finds the record
    // next to where the deleted one stood.
    if (int16_t s = nextRow(keyNo, forward, current_.collation, current_.position, row)) return s;
    bool vanished = false;
    int16_t status = take(keyNo, row, lock, record, vanished);
    if (!vanished) return status;
  }
  return kStatusRecordLocked;
}

int16_t RecordCursor::readAt(int keyNo, uint32_t position, LockRequest lock,
                             std::string_view& record) {
  beginRead();
  // A direct read leaves any run along a key, because the next step must start from this record's
  // place.
  dropRun();
  // Positions run from 1 to kLastPosition; 0 is refused, and it also stands for "no lock" in
  // singleLock_.
  if (position == 0 || position > kLastPosition) return kStatusInvalidRecordPosition;
  const bool hadIt = holdsRecord(position);
  FoundRow row;
  int16_t status;
  if (lock != LockRequest::None) {
    // Read under the lock, outside any older view.
    readFresh();
    bool locked = false;
    status = lockedRowAt(keyNo, position, lock == LockRequest::Wait, row, locked);
    if (!locked) return status;
  } else {
    status = rowAt(keyNo, position, row);
  }
  if (int16_t s = status) {
    // A failed read releases a lock taken by this call, and keeps one the caller already held.
    if (lock != LockRequest::None && !hadIt) unlockRecord(position);
    return s;
  }
  if (lock != LockRequest::None) {
    takeSingleLock(position);
  } else {
    keepView();
  }
  makeCurrent(keyNo, row, record);
  return kStatusOk;
}

int16_t RecordCursor::currentPosition(uint32_t& position) {
  // usable is checked first, so a lost connection answers its own status before the positioning
  // check; a deleted current record has no position to give.
  if (int16_t s = usable()) return s;
  if (!current_.valid || !current_.exists) return kStatusInvalidPositioning;
  position = current_.position;
  return kStatusOk;
}

int16_t RecordCursor::insert(int keyNo, std::string_view record) {
  if (int16_t s = usable()) return s;
  if (readOnly_) return kStatusAccessDenied;
  // The forms go into writeForms_ before the append; makeInsertedCurrent reads them back to set
  // the key and collation of the new current record.
  formsOf(record, writeForms_);
  uint32_t position = 0;
  if (int16_t s = appendRow(record, writeForms_, position)) return s;
  makeInsertedCurrent(keyNo, position);
  return kStatusOk;
}

int16_t RecordCursor::insertMany(int keyNo, std::string_view records, size_t count, size_t& done) {
  done = 0;
  if (int16_t s = usable()) return s;
  if (readOnly_) return kStatusAccessDenied;
  if (count == 0) return kStatusOk;
  uint32_t last = 0;
  // On a refusal, done is the refused record's index and the current record is left as it was.
  if (int16_t s = appendRows(records, count, done, last)) return s;
  // Records are back to back, so each is records.size() / count long, e.g. 6 bytes for count 3
  // gives 2 bytes each.
  const size_t length = records.size() / count;
  formsOf(records.substr((count - 1) * length, length), writeForms_);
  makeInsertedCurrent(keyNo, last);
  return kStatusOk;
}

int16_t RecordCursor::appendRows(std::string_view records, size_t count, size_t& done,
                                 uint32_t& last) {
  const size_t length = records.size() / count;
  for (done = 0; done < count; ++done) {
    const std::string_view record = records.substr(done * length, length);
    formsOf(record, writeForms_);
    // last is overwritten by each append and ends as the last record's position; a failure stops
    // the loop with done at the refused record.
    if (int16_t s = appendRow(record, writeForms_, last)) return s;
  }
  return kStatusOk;
}

void RecordCursor::makeInsertedCurrent(int keyNo, uint32_t position) {
  // A file without keys has no forms, so the record becomes current on key 0 with hasKey false,
  // and a step from it is refused.
  const bool keys = !def_.keys.empty();
  FoundRow row;
  row.position = position;
  row.hasKey = keys && writeForms_.present[keyNo];
  if (keys) row.form = writeForms_.forms[keyNo];
  std::string_view ignored;
  makeCurrent(keys ? keyNo : 0, row, ignored);
}

int16_t RecordCursor::changeCurrent(RowChange kind, std::string_view record) {
  if (int16_t s = usable()) return s;
  if (!current_.valid || !current_.exists) return kStatusInvalidPositioning;
  if (readOnly_) return kStatusAccessDenied;
  const uint32_t position = current_.position;
  // beginChange comes first so the stored record is read under the write's lock; every later
  // failure still passes through endChange, which undoes the change and lets that lock go.
  if (int16_t s = beginChange(position)) return s;
  // The old forms come from what is stored now rather than from the current record, which another
  // user may have changed since it was read.
  int16_t status = readStored(position, stored_);
  if (status == kStatusOk) {
    formsOf(stored_, storedForms_);
    if (kind == RowChange::Update) formsOf(record, writeForms_);
  }
  // For an update, a key whose presence or form changes is refused unless that key is modifiable,
  // e.g. "A" becoming "B" on a non-modifiable key gives key not modifiable, and nothing is
  // written.
  for (size_t k = 0; kind == RowChange::Update && status == kStatusOk && k < def_.keys.size();
       ++k) {
    const bool changed = storedForms_.present[k] != writeForms_.present[k] ||
                         storedForms_.forms[k] != writeForms_.forms[k];
    if (changed && !def_.keys[k].modifiable()) status = kStatusKeyNotModifiable;
  }
  if (status == kStatusOk) {
    status = writeChange(kind, position, record, storedForms_, writeForms_);
  }
  return endChange(status);
}

int16_t RecordCursor::update(int keyNo, std::string_view record) {
  // A write that fails leaves the caller's lock where it was: the record is still there.
  if (int16_t s = changeCurrent(RowChange::Update, record)) return s;
  // An update gives up the single-record lock on the record, which stays current.
  releaseSingleLockOn(current_.position);
  // The current record follows the new value on keyNo, so the next step continues from its new
  // place in that key's order.
  if (!def_.keys.empty()) {
    current_.key = keyNo;
    current_.hasKey = writeForms_.present[keyNo];
    current_.collation = writeForms_.forms[keyNo];
  }
  return kStatusOk;
}

int16_t RecordCursor::remove() {
  if (int16_t s = changeCurrent(RowChange::Delete, {})) return s;
  releaseSingleLockOn(current_.position);
  // The position stays, so that the next step continues from where the record stood.
  current_.exists = false;
  return kStatusOk;
}

int16_t RecordCursor::unlock() {
  if (int16_t s = usable()) return s;
  // Releases only the single-record lock and answers success even when none is held.
  if (singleLock_ != 0) unlockRecord(singleLock_);
  singleLock_ = 0;
  return kStatusOk;
}

}  // namespace talmidor
