// A message header and its text: ReadMessageHeader on any header file, then
// WriteStoredMessage streaming the text from any text file into memory. A
// stored message is complete (190 header bytes, the AREA line, the text as
// far as the text file holds it, marked at its end when it is short) or
// absent.
#include "ezycom/message.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/output_directory.h"
#include "export/stored_message.h"
#include "ezycom/message_area.h"
#include "fido/stored_header.h"
#include "fuzz_support.h"
#include "host/control_file.h"
#include "inputs.h"
#include "support/le.h"

using namespace gleaner;
namespace in = fuzz::message_input;
namespace mh = ezycom::message_header;

namespace {

constexpr char kHeaderFile[] = "C:\\EZY\\MSGBASE\\AREA1\\MH00001.BBS";
constexpr char kTextFile[] = "C:\\EZY\\MSGBASE\\AREA1\\MT00001.BBS";
// The trailing backslash matters: file names are appended straight to this string, as in kOutput +
// name.
constexpr char kOutput[] = "C:\\OUT\\";

// A name field of the stored header: its characters end with a zero inside it.
bool Terminated(const std::vector<std::uint8_t>& file, std::size_t offset, std::size_t width) {
  // The search covers exactly `width` bytes and does no bounds check, so the file must reach
  // offset + width. The caller compares the file's size first. With width 36, a name of 35
  // characters and its zero passes, and 36 characters without a zero fail.
  return std::find(file.begin() + static_cast<std::ptrdiff_t>(offset),
                   file.begin() + static_cast<std::ptrdiff_t>(offset + width),
                   0) != file.begin() + static_cast<std::ptrdiff_t>(offset + width);
}

// The text a header states, as its text file holds it; every header has
// one (nullopt would be a text that cannot be read).
std::optional<std::vector<std::uint8_t>> ExpectedText(std::string_view texts, std::int32_t offset,
                                                      std::int32_t length) {
  // A negative length or offset is a broken header: an empty text.
  if (length <= 0 || offset < 0) return std::vector<std::uint8_t>();
  // An offset past the end is pulled back to the end, so the subtraction on the next line cannot
  // wrap and the text comes out empty.
  const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(offset), texts.size());
  // The length is positive here, so the cast to unsigned keeps its value.
  const std::size_t got = std::min<std::size_t>(static_cast<std::uint32_t>(length), texts.size() - at);
  std::vector<std::uint8_t> text(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                 texts.begin() + static_cast<std::ptrdiff_t>(at + got));
  if (got < static_cast<std::uint32_t>(length)) {
    // The end mark overwrites the last bytes that were read; it does not lengthen the text. With
    // length 10 and only "abcd" in the file, got is 4 and the result is 'a', 'b', 0x0D, 0x00.
    if (got >= 2) {
      text[got - 2] = 0x0D;
      text[got - 1] = 0x00;
    } else if (got == 1) {
      // A single byte leaves room for the zero only. With no bytes at all the text stays empty and
      // unmarked.
      text[0] = 0x00;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::SplitParts(data, size);
  // Without an options part the view is empty, so Get returns the default for each field below.
  const fuzz::Options options{fuzz::Part(parts, in::kOptions).value_or("")};
  const std::uint32_t flags = options.Get(in::kFlags, 1, 0);
  const auto message = static_cast<std::uint16_t>(options.Get(in::kMessage, 2, 1));
  const auto number = static_cast<std::int32_t>(options.Get(in::kFileNumber, 4, 1));
  const std::string_view headers = fuzz::Part(parts, in::kHeaders).value_or("");
  const std::string_view texts = fuzz::Part(parts, in::kTexts).value_or("");
  // "NETMAIL" stands in only for an absent part; a part that is present but empty gives an empty
  // tag.
  const std::string tag(fuzz::Part(parts, in::kAreaTag).value_or("NETMAIL"));
  // The given size is held between 3 and kTextBlock, so a stated 0 becomes 3 and the buffer made
  // from it is never empty.
  const std::size_t block = (flags & in::kSizeGiven) != 0
                                ? std::clamp<std::size_t>(options.Get(in::kSize, 4, 0), 3, ezycom::kTextBlock)
                                : ezycom::kTextBlock;

  fuzz::MemoryPlatform m;
  // The limit makes a full disk a possible outcome of the write, which the catch below accepts.
  m.files.SetCapacity(1u << 20);
  FUZZ_CHECK(m.files.PutFile(kHeaderFile, headers));
  FUZZ_CHECK(m.files.PutFile(kTextFile, texts));
  FUZZ_CHECK(m.files.MakeDirectory(kOutput));
  const bool number_taken = (flags & in::kNumberTaken) != 0;
  // This file occupies the first number, so the writer has to move on to a higher one and leave
  // these contents alone.
  if (number_taken) FUZZ_CHECK(m.files.PutFile(kOutput + std::to_string(number) + ".MSG", "taken"));
  std::optional<host::ControlFile> control;
  if ((flags & in::kControlHeld) != 0)
    control.emplace(fuzz::ExpandControlImage(fuzz::Part(parts, in::kControl).value_or("")));

  // Message 0 is record 65535, as the 16-bit arithmetic always had it.
  const std::size_t at = static_cast<std::size_t>(static_cast<std::uint16_t>(message - 1)) * mh::kSize;
  // A record cut off by the end of the file counts as absent. Message 1 starts at byte 0 and needs
  // mh::kSize bytes; one byte fewer makes this false.
  const bool whole = at + mh::kSize <= headers.size();
  const auto record = fuzz::AsBytes(whole ? headers.substr(at, mh::kSize) : std::string_view());

  {
    ezycom::OpenBoard open(m.files);
    open.header_file.Assign(kHeaderFile);
    open.text_file.Assign(kTextFile);
    // Headers are read in records of mh::kSize and the text in records of one byte, so text
    // positions count bytes.
    FUZZ_CHECK(open.header_file.Reset(platform::open_mode::kReadDenyNone, mh::kSize) == 0);
    FUZZ_CHECK(open.text_file.Reset(platform::open_mode::kReadDenyNone, 1) == 0);
    ezycom::MessageHeader header{};
    const bool ok = ezycom::ReadMessageHeader(open, message, header);
    // The read must succeed exactly when the whole record is there: a refused good record fails
    // the check just as an accepted partial one does.
    FUZZ_CHECK(ok == whole);
    if (ok) {
      FUZZ_CHECK(std::equal(header.begin(), header.end(), record.begin()));
      // Both fields are read as signed, so a set top bit gives a negative value, which
      // ExpectedText turns into an empty text.
      const std::int32_t offset = le::I32(header, mh::kTextOffset);
      const std::int32_t length = le::I32(header, mh::kTextLength);
      const std::optional<std::vector<std::uint8_t>> text = ExpectedText(texts, offset, length);
      // The tag is cut at 240 characters, so the line is at most 5 + 240 + 1 = 246 bytes.
      const std::string area_line = "AREA:" + tag.substr(0, 240) + "\r";
      // Taken after the "taken" file was placed, so that file belongs to the state a failed write
      // must leave.
      const std::vector<std::string> before = m.files.Entries(kOutput);
      std::vector<std::uint8_t> buffer(block);
      std::size_t largest = 0;
      try {
        exporting::OutputDirectory out(kOutput);
        const exporting::StoredMessageResult result = exporting::WriteStoredMessage(
            m.platform, out, number, header,
            [&](const ezycom::TextSink& take) {
              // StreamText pushes pieces through this wrapper, which notes the largest size before
              // handing each piece to the writer's sink unchanged.
              return ezycom::StreamText(open, header, buffer, [&](std::span<const std::uint8_t> piece) {
                largest = std::max(largest, piece.size());
                take(piece);
              });
            },
            tag, control ? host::HostAddressLookup(*control) : fido::AddressLookup{});
        FUZZ_CHECK(largest <= block);
        // ExpectedText returns a value for every header, so a normal return must have written the
        // message; a write that cannot finish has to arrive as ProgramEnd.
        FUZZ_CHECK(result.written == text.has_value());
        if (!result.written) {
          FUZZ_CHECK(m.files.Entries(kOutput) == before);
        } else {
          FUZZ_CHECK(result.number >= number);
          if (number_taken) FUZZ_CHECK(result.number > number);
          const std::string name = std::to_string(result.number) + ".MSG";
          const auto file = m.files.GetFile(kOutput + name);
          FUZZ_CHECK(file.has_value());
          std::vector<std::uint8_t> body(area_line.begin(), area_line.end());
          body.insert(body.end(), text->begin(), text->end());
          // The exact size comes first because the comparisons after it read the file at fixed
          // offsets and rely on it being long enough.
          FUZZ_CHECK(file->size() == fido::stored_header::kSize + body.size());
          FUZZ_CHECK(std::equal(body.begin(), body.end(), file->begin() + fido::stored_header::kSize));
          FUZZ_CHECK(Terminated(*file, fido::stored_header::kFromUser, 36));
          FUZZ_CHECK(Terminated(*file, fido::stored_header::kToUser, 36));
          FUZZ_CHECK(Terminated(*file, fido::stored_header::kDateTime, 20));
          std::vector<std::string> expected = before;
          expected.push_back(name);
          // Entries is compared as a sorted list, and the order is that of strings, not numbers:
          // "10.MSG" comes before "9.MSG".
          std::sort(expected.begin(), expected.end());
          FUZZ_CHECK(m.files.Entries(kOutput) == expected);  // no temporary file left
        }
      } catch (const ProgramEnd& end) {
        // The disk is full, or no number is left: nothing stays behind.
        FUZZ_CHECK(!end.runtime_stop && end.code == 255);
        // A partly written message or a temporary file would show up as an extra name here.
        FUZZ_CHECK(m.files.Entries(kOutput) == before);
      }
      // Checked after success and after ProgramEnd alike, since neither may overwrite the existing
      // file.
      if (number_taken) FUZZ_CHECK(m.files.GetText(kOutput + std::to_string(number) + ".MSG") == "taken");
    }
    // Closing happens whether or not the header could be read, and must come before the handle
    // count below.
    ezycom::CloseBoard(open);
  }
  FUZZ_CHECK(m.files.OpenHandleCount() == 0);
  return 0;
}
