// Numbering and writing the stored messages.
#include "export/stored_message.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "fido/stored_header.h"
#include "platform/dos_path.h"
#include "platform/host_line.h"
#include "support/dos_errors.h"
#include "support/exit_codes.h"
#include "support/file_name.h"
#include "support/le.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::exporting {

namespace dos = platform::dos;

namespace {

constexpr std::size_t kWriteChunk = 65536;
constexpr std::size_t kMaxAreaTag = 240;

// The directory part of the names built in `path`: the path as given, with a
// separator behind it; "" stays "" (the current directory).
std::string DirectoryPrefix(std::string_view path) {
  std::string d(path);
  if (!d.empty() && d.back() != '\\' && d.back() != '/') d.push_back('\\');
  return d;
}

std::string MsgName(std::int32_t number, MsgNameCase name_case) {
  return IntToText(number, 0) + (name_case == MsgNameCase::kLower ? ".msg" : ".MSG");
}

// One stored message on its way to the disk: what a failure has to undo.
class StoredFile {
 public:
  StoredFile(platform::Platform& p, std::int32_t number, MsgNameCase name_case)
      : p_(p), number_(number), name_case_(name_case) {}
  ~StoredFile() {
    if (open_) p_.files.Close(handle_);
  }
  StoredFile(const StoredFile&) = delete;
  StoredFile& operator=(const StoredFile&) = delete;

  std::int32_t Number() const { return number_; }
  void SetNumber(std::int32_t number) { number_ = number; }

  int Create(std::string_view dir) {
    dir_ = dir;
    int rc = p_.files.CreateTemporary(dir, handle_, temp_name_);
    if (rc != dos::kOk) {
      temp_name_.clear();
      return rc;
    }
    open_ = true;
    created_ = true;
    return rc;
  }

  // Writes all of `bytes`; false when a write fails or comes up short.
  bool Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t count = std::min(bytes.size(), kWriteChunk);
      std::size_t done = 0;
      if (p_.files.Write(handle_, bytes.data(), count, done) != dos::kOk || done != count) return false;
      bytes = bytes.subspan(count);
    }
    return true;
  }

  // The file stays open until it has its number: a failed link is then
  // told from one that came to be by the file the name leads to.
  bool Sync() { return p_.files.Sync(handle_) == dos::kOk; }
  bool Close() {
    open_ = false;  // the handle is given up whatever Close says
    return p_.files.Close(handle_) == dos::kOk;
  }

  // `exact`: no other spelling of `name` exists (the caller knows it).
  int LinkAs(const std::string& name, bool exact) {
    const int rc = dos::Code(exact ? p_.files.LinkNewExact(temp_name_, name) : p_.files.LinkNew(temp_name_, name));
    // After any other failure the name is taken back only where it leads to
    // this very file (a link that came to be all the same): any other file
    // there is another writer's message.
    bool ours = false;
    if (rc != dos::kOk && rc != dos::kFileExists && open_ && p_.files.IsNamedBy(handle_, name, ours) == dos::kOk &&
        ours)
      linked_name_ = name;
    return rc;
  }

  // A link that turned out to hold a number another writer spells
  // otherwise: the name goes again, the file stays for the next number.
  void TakeBack(const std::string& name) {
    // As spelled only: the other spelling is the other writer's message.
    const int rc = dos::Code(p_.files.EraseExact(name));
    if (rc != dos::kOk && rc != dos::kFileNotFound) FailLinked(name, "Fehler beim Schreiben!");
  }

  // A failure after `name` was linked: the name goes with the file.
  [[noreturn]] void FailLinked(const std::string& name, std::string_view message) {
    linked_name_ = name;
    WriteFailure(message);
  }

  // The temporary name goes once the file has its number; one already gone
  // is no failure.
  int DropTemporary(const std::string& linked_name) {
    const int rc = dos::Code(p_.files.Erase(temp_name_));
    if (rc == dos::kOk || rc == dos::kFileNotFound) {
      temp_name_.clear();
      return dos::kOk;
    }
    linked_name_ = linked_name;
    return rc;
  }

  // The text could not be read: the file goes, and the run goes on.
  void Abandon() {
    if (open_) {
      open_ = false;
      p_.files.Close(handle_);
    }
    if (!temp_name_.empty() && dos::Code(p_.files.Erase(temp_name_)) == dos::kOk) temp_name_.clear();
  }

  // Reports the failure, takes away whatever was written and ends the run.
  [[noreturn]] void WriteFailure(std::string_view message) {
    p_.console.ProblemLn(message);
    p_.console.ProblemLn("L\x94sche " + MsgName(number_, name_case_));
    int code = 0;
    if (open_) {
      open_ = false;
      p_.files.Close(handle_);
    } else if (!created_) {
      code = dos::kFileNotOpen;  // nothing was ever opened, so nothing is erased
    }
    if (!temp_name_.empty()) {
      const int rc = dos::Code(p_.files.Erase(temp_name_));
      if (rc != dos::kOk) code = rc;
    }
    if (!linked_name_.empty()) {
      const int rc = dos::Code(p_.files.EraseExact(linked_name_));
      if (rc != dos::kOk && rc != dos::kFileNotFound && code == 0) code = rc;
    }
    if (code != 0) p_.console.ProblemLn(DosErrorText(static_cast<std::int16_t>(code)));
    platform::WriteHostLine(p_, dir_, true, "check the output path");
    EndProgram(exit_code::kWriteFailed);
  }

 private:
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

}  // namespace

std::int32_t MsgFileNumber(platform::Console& console, std::string_view file_name) {
  const std::string_view part = file_name.substr(0, file_name.find('.'));
  const std::optional<std::int32_t> value = ParseNumberText(part);
  if (value) return *value;
  // The list line is written over the warning: it must not wrap or scroll
  // the screen, so it keeps to its row, and on the last row it ends there.
  const std::string line = Join("Bad Msg-Filename ", part);
  const int column = console.WhereX();
  const int row = console.WhereY();
  console.Write(std::string_view(line).substr(0, static_cast<std::size_t>(platform::kColumns - column)));
  if (row < platform::kRows) console.GotoXY(1, row + 1);
  else console.GotoXY(1, row);
  return 0;
}

std::optional<std::int32_t> NumberingValue(std::string_view file_name) {
  const std::string_view part = file_name.substr(0, file_name.find('.'));
  // DOS never wrote a name of more than eight characters: such a name is no
  // stored message of ours and must not steer (or exhaust) the numbering.
  if (part.size() > kMaxNumberDigits) return std::nullopt;
  return ParseNumberText(part);
}

std::int32_t HighestMsgNumber(platform::Platform& p, std::string_view path, std::int32_t* any_name, bool* all_hidden) {
  // The names go past once, and only the few highest numbers and the names
  // that are no number are kept; the attributes are asked for those alone:
  // a directory of thousands of stored messages is read once, not asked
  // about each file. Hidden and system files and directories do not count;
  // a number one of them holds is skipped when the file is linked.
  const std::string dir = DirectoryPrefix(path);
  // The pattern matches without regard to case: N.msg counts as N.MSG does.
  const std::string pattern = JoinedNameOrEnd(dir, "*.MSG");
  auto ordinary = [&](const std::string& name) {
    std::vector<platform::FindEntry> one;
    return p.files.Find(dir + name, platform::attr::kArchive, one) == dos::kOk;
  };
  using Numbered = std::pair<std::int32_t, std::string>;
  auto higher = [](const Numbered& a, const Numbered& b) { return a.first > b.first; };
  std::vector<Numbered> top;  // a min-heap of at most `keep` entries while collecting
  std::vector<std::string> bad;
  // False when the directory has more unordinary files above the highest
  // ordinary one than were kept, and must be read again keeping them all.
  auto collect = [&](std::size_t keep) {
    top.clear();
    bad.clear();
    const int rc = p.files.ForEachName(pattern, [&](std::string_view name) {
      const std::string_view part = name.substr(0, name.find('.'));
      const std::optional<std::int32_t> value = NumberingValue(name);
      if (!value) {
        // Too long to be a DOS name, number or not: left out without a word.
        if (part.size() <= kMaxNumberDigits) bad.emplace_back(name);
        return;
      }
      if (*value <= 0 || (top.size() == keep && *value <= top.front().first)) return;
      if (top.size() == keep) {
        std::pop_heap(top.begin(), top.end(), higher);
        top.pop_back();
      }
      top.emplace_back(*value, std::string(name));
      std::push_heap(top.begin(), top.end(), higher);
    });
    if (rc != dos::kOk) {
      top.clear();
      bad.clear();
    }
    std::sort(top.begin(), top.end(), higher);  // from the top down
  };
  constexpr std::size_t kKept = 8;
  collect(kKept);
  if (any_name != nullptr) *any_name = top.empty() ? 0 : top.front().first;
  // The warnings in byte order, for the ordinary files among them.
  std::sort(bad.begin(), bad.end());
  for (const std::string& name : bad)
    if (ordinary(name)) MsgFileNumber(p.console, name);
  // From the top down until an ordinary file holds the number (nearly
  // always the first one asked).
  auto first_ordinary = [&]() -> std::optional<std::int32_t> {
    for (const Numbered& n : top)
      if (ordinary(n.second)) return n.first;
    return std::nullopt;
  };
  std::optional<std::int32_t> found = first_ordinary();
  if (!found && top.size() == kKept) {
    collect(std::numeric_limits<std::size_t>::max());
    found = first_ordinary();
  }
  // Numbered files, and every one of them hidden or system: no numbering
  // can stand on that, and each number is then tried in turn.
  if (all_hidden != nullptr) *all_hidden = !found && !top.empty();
  // Kept below the largest number, so the next number is still one.
  const std::int32_t highest = std::min(found.value_or(0), std::numeric_limits<std::int32_t>::max() - 1);
  return std::max(highest, 1);
}

std::optional<MsgNameCase> ParseMsgNameCase(std::string_view value) {
  const std::string v = UpperAscii(value);
  if (v.empty() || v == "UPPER") return MsgNameCase::kUpper;
  if (v == "LOWER") return MsgNameCase::kLower;
  return std::nullopt;
}

std::string StoredMessageName(std::string_view output_path, std::int32_t number, MsgNameCase name_case) {
  return DirectoryPrefix(output_path) + MsgName(number, name_case);
}

void ProbeOutputDirectory(platform::Platform& p, std::string_view output_path, std::int32_t file_number,
                          MsgNameCase name_case) {
  const std::string dir = DirectoryPrefix(output_path);
  StoredFile file(p, file_number, name_case);
  if (file.Create(dir) != dos::kOk) file.WriteFailure("Fehler beim Oeffnen (Schreiben)!");
  file.Abandon();
}

// How old a proof read after a link may be and still stand for "now" at the
// next number: a burst of exports then reads the notices once per message,
// after its link, while a number chosen after a pause (the next pass of a run
// that stays) is proved afresh.
constexpr std::int64_t kProofMomentsMs = 500;

std::int32_t MessageNumbering::Next(platform::Platform& p, std::string_view output_path) {
  if (watch_ && highest_ > 0 && path_ == output_path && !changed_) {
    const bool recent = !watch_->LooksAtEachNumber() && proved_at_ms_ >= 0 &&
                        p.process.MonotonicMs() - proved_at_ms_ <= kProofMomentsMs;
    proved_at_ms_ = -1;  // a proof serves one number
    if (recent || watch_->Unchanged()) return highest_ + 1;
  }
  proved_at_ms_ = -1;
  changed_ = false;
  noted_ = 0;
  // The watch begins before the search, so that nothing done after the
  // search can go unnoticed.
  watch_.reset();
  watch_ = p.files.WatchNames(JoinedNameOrEnd(DirectoryPrefix(output_path), "*.MSG"));
  path_ = output_path;
  bool all_hidden = false;
  highest_ = HighestMsgNumber(p, output_path, &highest_any_, &all_hidden);
  if (all_hidden && !said_all_hidden_) {
    // Only the Samba reading of the permission bits makes a stored message
    // look hidden or system on Linux; a mount that shows every file 0755
    // makes them all look so.
    said_all_hidden_ = true;
    warning_ = "! Every stored message in " + std::string(output_path) +
               " looks hidden or system: GLEANER_X_BITS=samba does not fit this mount";
  }
  return highest_ + 1;
}

void MessageNumbering::Linked(std::int32_t number, MsgNameCase name_case) {
  // Kept below the largest number, as the search keeps it.
  highest_ = std::min(std::max(highest_, number), std::numeric_limits<std::int32_t>::max() - 1);
  highest_any_ = std::max(highest_any_, number);
  // Where the writer asked HeldAlone, the watch knows of the link already.
  if (watch_ && number != noted_) watch_->Expect(MsgName(number, name_case));
  noted_ = 0;
}

SpellingProof MessageNumbering::SpellingFree(std::int32_t number) {
  // A name longer than the search counts could stand for it unseen.
  const bool free = watch_ && !changed_ && number > highest_any_ && IntToText(number, 0).size() <= kMaxNumberDigits;
  return {this, free};
}

bool MessageNumbering::HeldAlone(platform::Platform& p, std::string_view output_path, std::int32_t number,
                                 std::string_view name) {
  if (!watch_ || path_ != output_path) return false;
  const bool was_free = !changed_ && number > highest_any_ && IntToText(number, 0).size() <= kMaxNumberDigits;
  watch_->Expect(name);
  noted_ = number;
  // Read after the link: a name another writer made before it is among the
  // notices now, and one made after it is that writer's to look at.
  if (!watch_->Unchanged()) {
    changed_ = true;  // the next Next searches again
    return false;
  }
  if (!changed_) proved_at_ms_ = p.process.MonotonicMs();
  return was_free;
}

namespace {

// What a look at a number's names found: the name as this writer spelled it,
// and any other spelling of it.
struct Spellings {
  int rc = dos::kOk;
  bool own = false;
  bool other = false;
};

Spellings LookAtSpellings(platform::Platform& p, const std::string& dir, std::int32_t number, std::string_view own) {
  Spellings seen;
  // A pattern, since a plain name is found as spelled alone where it exists;
  // "?" takes each case of the last letter, and the names are compared in full.
  const std::string pattern = dir + IntToText(number, 0) + ".MS?";
  const int rc = p.files.ForEachName(pattern, [&](std::string_view name) {
    if (name == own) seen.own = true;
    else if (platform::dos_path::EqualsIgnoreAsciiCase(name, own)) seen.other = true;
  });
  if (rc != dos::kOk && rc != dos::kNoMoreFiles) seen.rc = rc;
  return seen;
}

}  // namespace

StoredMessageResult WriteStoredMessage(platform::Platform& p, std::string_view output_path, std::int32_t file_number,
                                       ezycom::MessageHeader& header, const TextSource& text, std::string_view area_tag,
                                       const fido::AddressLookup& host_address, MsgNameCase name_case,
                                       SpellingProof spelling) {
  namespace mh = ezycom::message_header;

  const std::string area_line = "AREA:" + std::string(area_tag.substr(0, kMaxAreaTag)) + "\r";
  const fido::StoredHeader stored = fido::BuildStoredHeader(header, host_address);
  const std::string dir = DirectoryPrefix(output_path);

  // A name too long for DOS ends the run here, before anything is written.
  std::string name = JoinedNameOrEnd(dir, MsgName(file_number, name_case));
  StoredFile file(p, file_number, name_case);
  if (file.Create(dir) != dos::kOk) file.WriteFailure("Fehler beim Oeffnen (Schreiben)!");
  if (spelling.numbering != nullptr) spelling.numbering->OwnChangesDone();

  // The header and the AREA line go out in one write, and with them the
  // text's first piece where it is of a common size: one write for most
  // messages. The text goes straight from the board's text file into the
  // stored message, one block at a time.
  std::vector<std::uint8_t> head;
  head.reserve(kWriteChunk);
  head.insert(head.end(), stored.begin(), stored.end());
  head.insert(head.end(), area_line.begin(), area_line.end());
  bool head_written = false;
  const bool read = text([&](std::span<const std::uint8_t> piece) {
    if (!head_written) {
      head_written = true;
      if (head.size() + piece.size() <= kWriteChunk) {
        head.insert(head.end(), piece.begin(), piece.end());
        if (!file.Write(head)) file.WriteFailure("Fehler beim Schreiben!");
        return;
      }
      if (!file.Write(head)) file.WriteFailure("Fehler beim Schreiben!");
    }
    if (!file.Write(piece)) file.WriteFailure("Fehler beim Schreiben!");
  });
  if (!read) {
    file.Abandon();
    return {false, file_number, {}};
  }
  if (!head_written && !file.Write(head)) file.WriteFailure("Fehler beim Schreiben!");
  if (!file.Sync()) file.WriteFailure("Fehler beim Schreiben!");
  le::PutU32(header, mh::kTextLength, le::U32(header, mh::kTextLength) + static_cast<std::uint32_t>(area_line.size()));

  // The whole file gets its number only now, and never takes one that
  // exists: the file system takes a name that differs only in case for the
  // same name, so N.msg and N.MSG are one number. Where the numbering knows
  // that no spelling of the number exists, the name is linked as spelled.
  // After the link the number's other spellings are looked at, unless the
  // numbering proves none came: another writer may have linked one
  // meanwhile, and the number is then given up to it.
  for (bool exact = spelling.free_before_link;; exact = false) {
    // Where the proof is a stamp read from the server, it is read again
    // right before the link, so that only the link's own moment is unproved.
    if (spelling.numbering != nullptr && !spelling.numbering->BeforeLink()) exact = false;
    const int rc = file.LinkAs(name, exact);
    if (rc == dos::kOk) {
      const std::string linked = MsgName(file.Number(), name_case);
      if (spelling.numbering != nullptr && spelling.numbering->HeldAlone(p, output_path, file.Number(), linked)) break;
      const Spellings seen = LookAtSpellings(p, dir, file.Number(), linked);
      if (seen.rc != dos::kOk) file.FailLinked(name, "Fehler beim Schreiben!");
      if (!seen.other) break;
      // Only the name this writer linked goes, and only where it is seen:
      // one gone meanwhile is linked again under the next number.
      if (seen.own) file.TakeBack(name);
    } else if (rc != dos::kFileExists) {
      file.WriteFailure("Fehler beim Schreiben!");
    }
    if (file.Number() == std::numeric_limits<std::int32_t>::max()) file.WriteFailure("Fehler beim Schreiben!");
    file.SetNumber(file.Number() + 1);
    name = dir + MsgName(file.Number(), name_case);
    // A longer number may no longer fit; the file written so far goes again.
    if (name.size() > kShortStringMax) file.WriteFailure("Fehler beim Schreiben!");
  }
  // Closed before its helper name goes: some file servers refuse to
  // remove the name of a file that is open.
  if (!file.Close()) file.FailLinked(name, "Fehler beim Schreiben!");
  if (file.DropTemporary(name) != dos::kOk) file.WriteFailure("Fehler beim Schreiben!");
  if (spelling.numbering != nullptr) spelling.numbering->OwnChangesDone();
  return {true, file.Number(), name};
}

}  // namespace gleaner::exporting
