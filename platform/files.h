#pragma once
// Files the program reads whole or keeps as work files, opened so that what someone else
// can put at a path does no harm: a symbolic link is never followed for a write, a FIFO,
// device or directory is never read or written, a file is never read past a size limit, and
// files are created afresh (never through a name that already exists) with the mode asked
// for. Every path is a host path. No function here throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talmidor {

// The most any text file is read to: settings, catalogue, form, help, tape and definition
// files. A larger file is treated as one that cannot be read.
inline constexpr std::size_t kTextFileLimit = std::size_t{16} << 20;
// The most a work file of windows or lookups may grow to (WinPush.tmp, Browse.tmp).
inline constexpr std::uint64_t kWorkFileLimit = std::uint64_t{256} << 20;
// Work files in the work and terminal directories are the operator's own.
inline constexpr unsigned kWorkFileMode = 0600;
// Files made in the installation for every user to read (an empty catalogue or help file).
inline constexpr unsigned kSharedFileMode = 0644;

enum class FileRead {
  ok,
  missing,     // nothing at the path (or a directory of it is missing)
  notRegular,  // a directory, FIFO, device or socket
  tooLarge,    // a regular file beyond the limit
  failed,      // anything else: no permission, a read error
};

// Reads the whole of a regular file of at most limit bytes. A symbolic link is followed (an
// installation may link its settings), but what it leads to must be a regular file; a FIFO
// is refused without waiting for a writer. On anything but ok, contents is empty.
FileRead readRegularFile(const std::string& path, std::string& contents,
                         std::size_t limit = kTextFileLimit);

// Replaces the file at path with contents: they are written to a new file created beside it
// (exclusively, with mode) and renamed over path, so a link planted at path is replaced, not
// followed, and a reader never sees half a file. False, with nothing at path changed, when
// any step fails (path is a directory, the directory is not writable, the disk is full).
bool replaceFile(const std::string& path, std::string_view contents, unsigned mode = kWorkFileMode);

// Makes an empty file exist at path when nothing is there (created exclusively, with mode).
// True when path now names a regular file, whether made here or already there.
bool ensureRegularFile(const std::string& path, unsigned mode = kWorkFileMode);

// Removes the name path (a link itself, never what it leads to). True when nothing is left.
bool removeFile(const std::string& path);

// A work file read and written at positions: opened for reading and writing without
// following a symbolic link, and only when it is a regular file with no other name (a hard
// link to somebody's file is refused); created afresh with mode when missing.
class WorkFile {
 public:
  WorkFile() = default;
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  WorkFile(WorkFile&& other) noexcept;
  WorkFile& operator=(WorkFile&& other) noexcept;

  // truncate: the file starts empty. False when the path cannot be used as a work file.
  bool open(const std::string& path, bool truncate = false, unsigned mode = kWorkFileMode);
  bool isOpen() const { return fd_ >= 0; }
  // Reads exactly size bytes at offset; false when the file is shorter or the read fails.
  bool readAt(std::uint64_t offset, char* data, std::size_t size);
  // Writes all of data at offset; false when it cannot (a full disk, the work file limit).
  bool writeAt(std::uint64_t offset, std::string_view data);
  // The file's size now; -1 when it cannot be known.
  std::int64_t size();
  bool truncate(std::uint64_t size);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace talmidor
