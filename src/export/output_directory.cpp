// The numbering protocol: the watch, the highest number, the proof and the
// link loop, kept together so that their order holds by construction.
#include "export/output_directory.h"

#include <algorithm>
#include <limits>

#include "platform/dos_path.h"
#include "platform/host_line.h"
#include "support/dos_errors.h"
#include "support/exit_codes.h"
#include "support/file_name.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::exporting {

namespace dos = platform::dos;

namespace {

constexpr std::size_t kWriteChunk = 65536;

// "N.MSG" (or "N.msg"): the last component of a stored message's name.
std::string MsgName(std::int32_t number, MsgNameCase name_case) { return StoredMessageName("", number, name_case); }

// How old a proof read after a link may be and still stand for "now" at the
// next number: a burst of exports then reads the notices once per message,
// after its link, while a number chosen after a pause (the next pass of a run
// that stays) is proved afresh.
constexpr std::int64_t kProofMomentsMs = 500;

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

// ---- the file on its way --------------------------------------------------------

StoredFile::StoredFile(platform::Platform& p, const OutputDirectory& out, std::int32_t number)
    : p_(p), number_(number), name_case_(out.NameCase()), dir_(DirectoryPrefix(out.Path())) {}

int StoredFile::Create() {
  int rc = p_.files.CreateTemporary(dir_, handle_, temp_name_);
  if (rc != dos::kOk) {
    temp_name_.clear();
    return rc;
  }
  open_ = true;
  created_ = true;
  return rc;
}

bool StoredFile::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t count = std::min(bytes.size(), kWriteChunk);
    std::size_t done = 0;
    if (p_.files.Write(handle_, bytes.data(), count, done) != dos::kOk || done != count) return false;
    bytes = bytes.subspan(count);
  }
  return true;
}

bool StoredFile::Close() {
  open_ = false;  // the handle is given up whatever Close says
  return p_.files.Close(handle_) == dos::kOk;
}

// `exact`: no other spelling of `name` exists (the caller knows it).
int StoredFile::LinkAs(const std::string& name, bool exact) {
  const int rc = dos::Code(p_.files.LinkNew(temp_name_, name, exact));
  // After any other failure the name is taken back only where it leads to
  // this very file (a link that came to be all the same): any other file
  // there is another writer's message.
  bool ours = false;
  if (rc != dos::kOk && rc != dos::kFileExists && open_ && p_.files.IsNamedBy(handle_, name, ours) == dos::kOk && ours)
    linked_name_ = name;
  return rc;
}

// A link that turned out to hold a number another writer spells otherwise:
// the name goes again, the file stays for the next number.
void StoredFile::TakeBack(const std::string& name) {
  // As spelled only: the other spelling is the other writer's message.
  const int rc = dos::Code(p_.files.EraseExact(name));
  if (rc != dos::kOk && rc != dos::kFileNotFound) FailLinked(name, "Fehler beim Schreiben!");
}

// A failure after `name` was linked: the name goes with the file.
void StoredFile::FailLinked(const std::string& name, std::string_view message) {
  linked_name_ = name;
  WriteFailure(message);
}

// The temporary name goes once the file has its number; one already gone is
// no failure.
int StoredFile::DropTemporary(const std::string& linked_name) {
  const int rc = dos::Code(p_.files.Erase(temp_name_));
  if (rc == dos::kOk || rc == dos::kFileNotFound) {
    temp_name_.clear();
    return dos::kOk;
  }
  linked_name_ = linked_name;
  return rc;
}

void StoredFile::Abandon() {
  if (open_) {
    open_ = false;
    p_.files.Close(handle_);
  }
  if (!temp_name_.empty() && dos::Code(p_.files.Erase(temp_name_)) == dos::kOk) temp_name_.clear();
}

void StoredFile::WriteFailure(std::string_view message) {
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

// ---- the numbering --------------------------------------------------------------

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
  // Where HeldAlone was asked, the watch knows of the link already.
  if (watch_ && number != noted_) watch_->Expect(MsgName(number, name_case));
  noted_ = 0;
}

bool MessageNumbering::SpellingFree(std::int32_t number) const {
  // A name longer than the search counts could stand for it unseen.
  return watch_ && !changed_ && number > highest_any_ && IntToText(number, 0).size() <= kMaxNumberDigits;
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

// ---- the directory --------------------------------------------------------------

void OutputDirectory::Probe(platform::Platform& p, std::int32_t number) const {
  StoredFile file(p, *this, number);
  if (file.Create() != dos::kOk) file.WriteFailure("Fehler beim Oeffnen (Schreiben)!");
  file.Abandon();
}

void OutputDirectory::MakeTemporary(StoredFile& file) {
  // A name too long for DOS ends the run here, before anything is written.
  JoinedNameOrEnd(file.dir_, MsgName(file.Number(), name_case_));
  if (file.Create() != dos::kOk) file.WriteFailure("Fehler beim Oeffnen (Schreiben)!");
  numbering_.OwnChangesDone();
}

OutputDirectory::Claimed OutputDirectory::Claim(StoredFile& file) {
  platform::Platform& p = file.p_;
  const std::string& dir = file.dir_;
  std::string name = dir + MsgName(file.Number(), name_case_);
  // The whole file gets its number only now, and never takes one that
  // exists: the file system takes a name that differs only in case for the
  // same name, so N.msg and N.MSG are one number. Where the numbering knows
  // that no spelling of the number exists, the name is linked as spelled.
  // After the link the number's other spellings are looked at, unless the
  // numbering proves none came: another writer may have linked one
  // meanwhile, and the number is then given up to it.
  for (bool exact = numbering_.SpellingFree(file.Number());; exact = false) {
    // Where the proof is a stamp read from the server, it is read again
    // right before the link, so that only the link's own moment is unproved.
    if (!numbering_.BeforeLink()) exact = false;
    const int rc = file.LinkAs(name, exact);
    if (rc == dos::kOk) {
      const std::string linked = MsgName(file.Number(), name_case_);
      if (numbering_.HeldAlone(p, path_, file.Number(), linked)) break;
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
    name = dir + MsgName(file.Number(), name_case_);
    // A longer number may no longer fit; the file written so far goes again.
    if (name.size() > kShortStringMax) file.WriteFailure("Fehler beim Schreiben!");
  }
  // Closed before its helper name goes: some file servers refuse to
  // remove the name of a file that is open.
  if (!file.Close()) file.FailLinked(name, "Fehler beim Schreiben!");
  if (file.DropTemporary(name) != dos::kOk) file.WriteFailure("Fehler beim Schreiben!");
  numbering_.OwnChangesDone();
  numbering_.Linked(file.Number(), name_case_);
  return {file.Number(), name};
}

}  // namespace gleaner::exporting
