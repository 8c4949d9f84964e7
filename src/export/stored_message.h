// Stored messages: numbered *.MSG files with the 190-byte FTS-0001 header,
// the AREA line and the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ezycom/message.h"
#include "fido/address.h"
#include "platform/platform.h"

namespace gleaner::exporting {

// How a new stored message's name is spelled: "N.MSG" as the DOS program
// wrote it, or "N.msg" for the Linux Fido tools that look for lower-case
// names only. Either way the numbering and the collision rule take the two
// spellings of a number for one name.
enum class MsgNameCase { kUpper, kLower };

// The setting GLEANER_MSG_NAMES: "upper" (also when unset or empty) or
// "lower", in any case; nullopt for any other value.
std::optional<MsgNameCase> ParseMsgNameCase(std::string_view value);

// The number a *.MSG name stands for: the part before the first '.' as a
// number text; 0 after the warning "Bad Msg-Filename <part>" when it is
// none. The warning keeps to the cursor's row (cut at column 80) and moves
// the cursor to the start of the next row, or of the same row on row 25:
// it never scrolls the screen.
std::int32_t MsgFileNumber(platform::Console& console, std::string_view file_name);

// The longest name part DOS can have written, so the longest number that
// counts for the numbering.
inline constexpr std::size_t kMaxNumberDigits = 8;

// The number a name counts for in the numbering: nullopt for a part that is
// no number or longer than eight characters.
std::optional<std::int32_t> NumberingValue(std::string_view file_name);

// The highest number among the ordinary (not hidden or system) *.MSG files
// in `path` ("" is the current directory), at least 1. Names of more than
// eight characters before the '.' are left out (no DOS program wrote them,
// and 2147483647.MSG would leave no next number); names that are no number
// give the warning of MsgFileNumber.
// `any_name`, when given, gets the highest number that any *.MSG name of
// at most eight characters before the '.' stands for, hidden and system
// files and directories included (0 when none).
// `all_hidden`, when given, is set when numbered files exist and each of
// them is hidden or system.
std::int32_t HighestMsgNumber(platform::Platform& p, std::string_view path, std::int32_t* any_name = nullptr,
                              bool* all_hidden = nullptr);

class MessageNumbering;

// What the writer is told of the other spellings of a number it links. A
// default one proves nothing: the directory is looked at after every link.
struct SpellingProof {
  MessageNumbering* numbering = nullptr;
  // The last search and the watch make it certain that no spelling of the
  // number existed then: the name is linked as spelled, without a look for
  // its case variants first (the look after the link still decides).
  bool free_before_link = false;
};

// The numbers of a run's stored messages. The highest number is searched
// for once and then kept: each stored message written takes the next one,
// for as long as the file system proves that nobody else added, removed,
// renamed or hid a *.MSG file there meanwhile (change notices on a local
// disk, our own links told apart, the path still leading to the directory
// watched). Where it cannot prove it (a network share, whose other machines
// send no notice), or after any such change, the directory is searched
// again before the next message, so a number is never taken from a stale
// count.
class MessageNumbering {
 public:
  // The number for the next stored message in `output_path`: one above the
  // highest number there (HighestMsgNumber), as of now. A proof read after
  // the last link moments ago stands for "now".
  std::int32_t Next(platform::Platform& p, std::string_view output_path);
  // The stored message `number` was linked in the output path of the last
  // Next (under the name StoredMessageName gives it).
  void Linked(std::int32_t number, MsgNameCase name_case = MsgNameCase::kUpper);
  // The proof the writer takes along for `number`: free_before_link when it
  // is above every number the last search saw (hidden files included) and
  // above every one linked since, and no change by others has been seen
  // since. Nothing is read from the disk for it.
  SpellingProof SpellingFree(std::int32_t number);
  // Asked by the writer right after it linked `number` as `name` (the last
  // component) in `output_path`: true only when that is the output path of
  // the last Next and it is
  // certain that no other spelling of the number exists, because the number
  // was free in every spelling at the last proof and the watch, read now,
  // shows that no name came from anyone else since. False where that cannot
  // be told (the writer then looks at the directory); the next Next then
  // searches again.
  bool HeldAlone(platform::Platform& p, std::string_view output_path, std::int32_t number, std::string_view name);
  // Asked by the writer just before each link: false when the watch already
  // knows of a change by others (or cannot rule one out), so that the name
  // is not linked as spelled without a look.
  bool BeforeLink() { return watch_ && !changed_ && watch_->Linking(); }
  // A warning line the last Next gave (once a run), for the list; "" when none.
  std::string TakeWarning() { return std::exchange(warning_, std::string()); }
  // Told by the writer when it has made its temporary, and when it has
  // removed the temporary's name after the link.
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

// The name the stored message `number` has in `output_path`, as the writer
// links it.
std::string StoredMessageName(std::string_view output_path, std::int32_t number,
                              MsgNameCase name_case = MsgNameCase::kUpper);

struct StoredMessageResult {
  bool written = false;     // false: the text could not be read; no file is left
  std::int32_t number = 0;  // the number the file got (it may be above `file_number`)
  std::string name;         // the name it was linked under
};

// Hands the message's text to `take` piece by piece; false when the text
// could not be read.
using TextSource = std::function<bool(const ezycom::TextSink& take)>;

// The first step of WriteStoredMessage, undone at once: a temporary file is
// made in `output_path` and removed again. Where that fails, the run ends as
// the writer ends it (its lines, exit code 255), naming `file_number`.
void ProbeOutputDirectory(platform::Platform& p, std::string_view output_path, std::int32_t file_number,
                          MsgNameCase name_case);

// Writes the message as output path + number + ".MSG" (".msg" with
// kLower): under a temporary name, flushed, then linked to the first free
// number from `file_number` on, replacing nothing; a number whose name
// exists in the other case is not free. The file holds the stored header
// (its destination through `host_address`), the AREA line and the
// text exactly as `text` delivers it, streamed: a text of any length goes out
// whole, in the pieces it comes in (a first piece of a common size in one
// write with the header), and nothing is added to it. TextLength in
// `header` grows by the AREA line's length. A text that cannot be read leaves
// no file behind and is no failure (written false). On a failure to write:
// the lines of the writer, no file left behind, exit code 255.
// Another writer on the same directory may spell the number otherwise (a
// run with the other setting, a tool writing "n.msg"): after each link the
// number's other spellings are looked at, unless `spelling` proves that none
// can exist (MessageNumbering::HeldAlone), and where one exists the link is
// taken back (the name as this writer spelled it, nothing else) and the next
// number is tried. So two writers that both look after linking never both
// keep a number, and neither replaces anything.
StoredMessageResult WriteStoredMessage(platform::Platform& p, std::string_view output_path, std::int32_t file_number,
                                       ezycom::MessageHeader& header, const TextSource& text, std::string_view area_tag,
                                       const fido::AddressLookup& host_address,
                                       MsgNameCase name_case = MsgNameCase::kUpper, SpellingProof spelling = {});

}  // namespace gleaner::exporting
