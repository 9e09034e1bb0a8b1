// What preparing a run writes into the zip engine. The engine implements it,
// and so do test doubles that record the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelvane {

class ZipSetup {
 public:
  virtual ~ZipSetup() = default;
  virtual void ZipFileName(const std::string& path) = 0;  // full path of the archive to write
  virtual void Encrypt(bool on) = 0;                      // password asked through PasswordRequest
  virtual void IncludeEmptyFolders(bool on) = 0;
  virtual void RunFlag(bool on) = 0;
  virtual void CompressionLevel(int level) = 0;  // 9, 6, 2 or 0
  // A file path, or a folder path, "/" and a wildcard mask with * and ?.
  virtual int AddFileSpec(const std::string& spec) = 0;

  // The file specs added next belong to this source line of the set ("X" a
  // file taken literally, "A"/"B" a folder and a mask): the engine reports
  // what the line names and cannot read, and a line that matches nothing.
  virtual void BeginSource(char kind, const std::string& text) { (void)kind, (void)text; }
  // A path that the walk of a folder line could not look at (errno).
  virtual void SourceProblem(const std::string& path, int error) { (void)path, (void)error; }

  // Where the archive stands when the disk fills while it is written.
  struct RoomNeed {
    std::uint64_t written = 0;      // bytes of the archive on disk
    std::uint64_t entriesEnd = 0;   // where the entries wholly written end
    std::uint64_t inputLeft = 0;    // input bytes of the entries after them
    std::uint64_t overhead = 0;     // at most what the archive adds to that input: headers, data
                                    // descriptors, encryption, deflate's worst case, the central
                                    // directory of every entry and the end records
    std::uint64_t inputTotal = 0;   // input bytes of the whole archive
    std::uint64_t storedSoFar = 0;  // data of the entries wholly written, as stored
    bool compressed = true;         // false: every entry is stored as it is (level 0)
    // Bytes still to write at most: the input left counted at its full size.
    std::uint64_t Sure() const {
      const std::uint64_t end = entriesEnd + inputLeft + overhead;
      return end > written ? end - written : 0;
    }
  };
  // What the owner did about it.
  struct RoomAnswer {
    bool madeRoom = false;           // room was made: writing goes on
    std::vector<std::string> notes;  // lines for the messages (the archives deleted)
    std::string refusal;             // no room made: why, said if the run then fails
  };

  // What the run that holds the destination asks of the engine; engines that
  // write nothing may ignore it.
  struct Destination {
    // True for a file the file specs must leave out: the set's own archives,
    // when the destination lies inside a source.
    std::function<bool(const std::string& path)> leaveOut;
    // The disk is full: frees room if that lets the archive be completed.
    std::function<RoomAnswer(const RoomNeed& need)> makeRoom;
    // The newest earlier archive of the set: entries of files unchanged since
    // are copied from it as they stand. Empty: everything is compressed.
    std::string previous;
  };
  virtual void SetDestination(Destination destination) { (void)destination; }
};

// An engine that can be started once it is set up; Complete ends every started run.
class ZipEngine : public ZipSetup {
 public:
  virtual void StartZip() = 0;
};

// Result codes of a run, those of the Info-ZIP zip utility.
namespace zipresult {
inline constexpr int kOk = 0;
inline constexpr int kLogic = 5;      // internal error
inline constexpr int kMemory = 4;     // out of memory
inline constexpr int kAborted = 9;    // cancelled by the user
inline constexpr int kTest = 8;       // the archive failed its read-back check
inline constexpr int kNothing = 12;   // nothing to do
inline constexpr int kWrite = 14;     // error writing the archive (disk full)
inline constexpr int kCreate = 15;    // could not create the archive
inline constexpr int kParams = 16;    // bad parameters (no password, …)
inline constexpr int kOpen = 18;      // some files could not be read
}  // namespace zipresult

}  // namespace zelvane
