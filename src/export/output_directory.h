// The output directory of a run's stored messages, and the one way a stored
// message gets its number there: one DOS name per number, never replacing a
// file, whoever else writes there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "export/stored_message.h"
#include "platform/platform.h"

namespace gleaner::exporting {

class OutputDirectory;

// One stored message on its way to the disk: a temporary file in the output
// directory, written and flushed by the writer, then given its number by
// OutputDirectory::Claim. What a failure has to undo goes with it.
class StoredFile {
 public:
  StoredFile(platform::Platform& p, const OutputDirectory& out, std::int32_t number);
  ~StoredFile() {
    if (open_) p_.files.Close(handle_);
  }
  StoredFile(const StoredFile&) = delete;
  StoredFile& operator=(const StoredFile&) = delete;

  std::int32_t Number() const { return number_; }

  // Writes all of `bytes`; false when a write fails or comes up short.
  bool Write(std::span<const std::uint8_t> bytes);
  // The file stays open until it has its number: a failed link is then
  // told from one that came to be by the file the name leads to.
  bool Sync() { return p_.files.Sync(handle_) == platform::dos::kOk; }
  // The text could not be read: the file goes, and the run goes on.
  void Abandon();
  // Reports the failure, takes away whatever was written and ends the run
  // (exit code 255).
  [[noreturn]] void WriteFailure(std::string_view message);

 private:
  friend class OutputDirectory;

  int Create();
  bool Close();
  void SetNumber(std::int32_t number) { number_ = number; }
  int LinkAs(const std::string& name, bool exact);
  void TakeBack(const std::string& name);
  [[noreturn]] void FailLinked(const std::string& name, std::string_view message);
  int DropTemporary(const std::string& linked_name);

  platform::Platform& p_;
  std::int32_t number_;
  MsgNameCase name_case_;
  platform::Handle handle_ = platform::kNoHandle;
  bool open_ = false;
  bool created_ = false;
  std::string dir_;          // the output directory, for the line that names it on Linux
  std::string temp_name_;    // "" when there is none (left) to erase
  std::string linked_name_;  // a name that may hold this file and has to go again
};

// The bookkeeping behind OutputDirectory's numbers; nothing else asks it.
// The highest number is searched for once and then kept: each stored
// message written takes the next one, for as long as the file system proves
// that nobody else added, removed, renamed or hid a *.MSG file there
// meanwhile (change notices on a local disk, our own links told apart, the
// path still leading to the directory watched). Where it cannot prove it (a
// network share, whose other machines send no notice), or after any such
// change, the directory is searched again before the next message, so a
// number is never taken from a stale count.
class MessageNumbering {
 public:
  // The number for the next stored message in `output_path`: one above the
  // highest number there (HighestMsgNumber), as of now. A proof read after
  // the last link moments ago stands for "now".
  std::int32_t Next(platform::Platform& p, std::string_view output_path);
  // The stored message `number` was linked in the output path of the last
  // Next (under the name StoredMessageName gives it).
  void Linked(std::int32_t number, MsgNameCase name_case = MsgNameCase::kUpper);
  // True when `number` is above every number the last search saw (hidden
  // files included) and above every one linked since, and no change by
  // others has been seen since: no spelling of it can exist, and it is
  // linked as spelled without a look for its case variants first (the look
  // after the link still decides). Nothing is read from the disk for it.
  bool SpellingFree(std::int32_t number) const;
  // Asked right after `number` was linked as `name` (the last component) in
  // `output_path`: true only when that is the output path of the last Next
  // and it is certain that no other spelling of the number exists, because
  // the number was free in every spelling at the last proof and the watch,
  // read now, shows that no name came from anyone else since. False where
  // that cannot be told (the directory is then looked at); the next Next
  // then searches again.
  bool HeldAlone(platform::Platform& p, std::string_view output_path, std::int32_t number, std::string_view name);
  // Asked just before each link: false when the watch already knows of a
  // change by others (or cannot rule one out), so that the name is not
  // linked as spelled without a look.
  bool BeforeLink() { return watch_ && !changed_ && watch_->Linking(); }
  // A warning line the last Next gave (once a run), for the list; "" when none.
  std::string TakeWarning() { return std::exchange(warning_, std::string()); }
  // Told when the temporary has been made, and when the temporary's name
  // has been removed after the link.
  void OwnChangesDone() {
    if (watch_) watch_->OwnChangesDone();
  }

 private:
  std::unique_ptr<platform::NameWatch> watch_;  // null: search every time
  std::string path_;                            // the output path searched
  std::int32_t highest_ = 0;                    // 0: not searched yet
  std::int32_t highest_any_ = 0;                // over every name, hidden ones too
  bool changed_ = false;                        // a change seen after a link, for the next Next
  std::int32_t noted_ = 0;                      // the number whose link the watch was told of
  // When HeldAlone last proved the directory unchanged (the process's
  // monotonic clock); -1 when that proof has been used or there is none.
  std::int64_t proved_at_ms_ = -1;
  bool said_all_hidden_ = false;  // the line on a directory whose messages all look hidden
  std::string warning_;           // a line for the list, not yet taken
};

// A run's output directory ("" the current one), with the spelling of the
// names it gives. A stored message gets its number in two steps only the
// writer takes, in this order: MakeTemporary, then (the file written and
// flushed) Claim. Next tells the number the next claim begins at.
class OutputDirectory {
 public:
  explicit OutputDirectory(std::string path, MsgNameCase name_case = MsgNameCase::kUpper)
      : path_(std::move(path)), name_case_(name_case) {}

  const std::string& Path() const { return path_; }
  MsgNameCase NameCase() const { return name_case_; }

  // The number the next stored message would get: one above the highest
  // number in the directory as of now (see MessageNumbering::Next). A dry
  // run only looks; the writer claims from there.
  std::int32_t Next(platform::Platform& p) { return numbering_.Next(p, path_); }
  // A warning line the last Next gave (once a run), for the list; "" when none.
  std::string TakeWarning() { return numbering_.TakeWarning(); }

  // The first step of a write, undone at once: a temporary file is made
  // here and removed again, unseen by the numbering. Where that fails, the
  // run ends as the writer ends it (its lines, exit code 255), naming
  // `number`.
  void Probe(platform::Platform& p, std::int32_t number) const;

  // Makes `file`'s temporary in the directory. A name too long for DOS (the
  // file's number in this directory) ends the run before anything is made;
  // a temporary that cannot be made ends it as the writer does.
  void MakeTemporary(StoredFile& file);

  struct Claimed {
    std::int32_t number = 0;  // the number the file got (it may be above the one it came with)
    std::string name;         // the name it was linked under
  };
  // Links the finished `file` to the first free number from its own on,
  // replacing nothing; a number whose name exists in the other case is not
  // free. After each link the number's other spellings are looked at,
  // unless the numbering proves that none can exist, and where one exists
  // the link is taken back (the name as spelled here, nothing else) and the
  // next number is tried: two writers that both look after linking never
  // both keep a number. Then the temporary's name goes. A failure ends the
  // run as the writer does, the file and its name gone.
  Claimed Claim(StoredFile& file);

 private:
  std::string path_;
  MsgNameCase name_case_;
  MessageNumbering numbering_;
};

}  // namespace gleaner::exporting
