// A message header and its text: ReadMessage on any header and text files,
// then WriteStoredMessage into memory. A stored message is complete (190
// header bytes, the AREA line, the text, zeros up to the stated length) or
// absent.
#include "ezycom/message.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/stored_message.h"
#include "ezycom/message_area.h"
#include "fuzz_support.h"
#include "inputs.h"
#include "run/control_file.h"
#include "support/le.h"

using namespace gleaner;
namespace in = fuzz::message_input;
namespace mh = ezycom::message_header;

namespace {

constexpr char kHeaderFile[] = "C:\\EZY\\MSGBASE\\AREA1\\MH00001.BBS";
constexpr char kTextFile[] = "C:\\EZY\\MSGBASE\\AREA1\\MT00001.BBS";
constexpr char kOutput[] = "C:\\OUT\\";

// A name field of the stored header: its characters end with a zero inside it.
bool Terminated(const std::vector<std::uint8_t>& file, std::size_t offset, std::size_t width) {
  return std::find(file.begin() + static_cast<std::ptrdiff_t>(offset),
                   file.begin() + static_cast<std::ptrdiff_t>(offset + width),
                   0) != file.begin() + static_cast<std::ptrdiff_t>(offset + width);
}

void CheckStoredMessage(fuzz::MemoryPlatform& m, const std::vector<std::string_view>& parts, std::int32_t number,
                        bool number_taken, ezycom::MessageHeader& header, std::vector<std::uint8_t>& text,
                        std::uint32_t bytes_read) {
  const fuzz::Options options{fuzz::Part(parts, in::kOptions).value_or("")};
  const std::string tag(fuzz::Part(parts, in::kAreaTag).value_or("NETMAIL"));
  std::optional<run::ControlFile> control;
  if ((options.Get(in::kFlags, 1, 0) & in::kControlHeld) != 0)
    control.emplace(fuzz::ExpandControlImage(fuzz::Part(parts, in::kControl).value_or("")));

  const std::string area_line = "AREA:" + tag.substr(0, 240) + "\r";
  const std::int32_t stated = le::I32(header, mh::kTextLength);
  const std::vector<std::uint8_t> delivered(text.begin(), text.begin() + bytes_read);
  const std::vector<std::string> before = m.files.Entries(kOutput);
  try {
    const exporting::StoredMessageResult result = exporting::WriteStoredMessage(
        m.platform, kOutput, number, header, text, bytes_read, tag, control ? &*control : nullptr);
    FUZZ_CHECK(result.number >= number);
    if (number_taken) FUZZ_CHECK(result.number > number);
    const std::string name = std::to_string(result.number) + ".MSG";
    const auto file = m.files.GetFile(kOutput + name);
    FUZZ_CHECK(file.has_value());

    // The text as delivered, as far as the header's length goes; zeros up to it.
    std::vector<std::uint8_t> body(area_line.begin(), area_line.end());
    const std::size_t kept =
        stated >= 0 ? std::min<std::size_t>(bytes_read, static_cast<std::uint32_t>(stated)) : bytes_read;
    body.insert(body.end(), delivered.begin(), delivered.begin() + static_cast<std::ptrdiff_t>(kept));
    if (stated >= 0) {
      FUZZ_CHECK(file->size() ==
                 exporting::stored_header::kSize + area_line.size() + static_cast<std::uint32_t>(stated));
      body.resize(area_line.size() + static_cast<std::uint32_t>(stated), 0);
    }
    FUZZ_CHECK(file->size() == exporting::stored_header::kSize + body.size());
    FUZZ_CHECK(std::equal(body.begin(), body.end(), file->begin() + exporting::stored_header::kSize));
    FUZZ_CHECK(Terminated(*file, exporting::stored_header::kFromUser, 36));
    FUZZ_CHECK(Terminated(*file, exporting::stored_header::kToUser, 36));
    FUZZ_CHECK(Terminated(*file, exporting::stored_header::kDateTime, 20));

    std::vector<std::string> expected = before;
    expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    FUZZ_CHECK(m.files.Entries(kOutput) == expected);  // no temporary file left
  } catch (const ProgramEnd& end) {
    // The disk is full, or no number is left: nothing stays behind.
    FUZZ_CHECK(!end.runtime_stop && end.code == 255);
    FUZZ_CHECK(m.files.Entries(kOutput) == before);
  }
  if (number_taken) FUZZ_CHECK(m.files.GetText(kOutput + std::to_string(number) + ".MSG") == "taken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::SplitParts(data, size);
  const fuzz::Options options{fuzz::Part(parts, in::kOptions).value_or("")};
  const std::uint32_t flags = options.Get(in::kFlags, 1, 0);
  const auto message = static_cast<std::uint16_t>(options.Get(in::kMessage, 2, 1));
  const auto number = static_cast<std::int32_t>(options.Get(in::kFileNumber, 4, 1));
  const std::string_view headers = fuzz::Part(parts, in::kHeaders).value_or("");
  const std::string_view texts = fuzz::Part(parts, in::kTexts).value_or("");

  fuzz::MemoryPlatform m;
  m.files.SetCapacity(1u << 20);
  FUZZ_CHECK(m.files.PutFile(kHeaderFile, headers));
  FUZZ_CHECK(m.files.PutFile(kTextFile, texts));
  FUZZ_CHECK(m.files.MakeDirectory(kOutput));
  const bool number_taken = (flags & in::kNumberTaken) != 0;
  if (number_taken) FUZZ_CHECK(m.files.PutFile(kOutput + std::to_string(number) + ".MSG", "taken"));

  // Message 0 is record 65535, as the 16-bit arithmetic always had it.
  const std::size_t at = static_cast<std::size_t>(static_cast<std::uint16_t>(message - 1)) * mh::kSize;
  const bool whole = at + mh::kSize <= headers.size();
  const auto record = fuzz::AsBytes(whole ? headers.substr(at, mh::kSize) : std::string_view());
  const std::int32_t offset = whole ? le::I32(record, mh::kTextOffset) : -1;
  const std::int32_t length = whole ? le::I32(record, mh::kTextLength) : -1;
  // The scan asks for the length the header states, in 16 bits.
  const std::uint32_t want =
      (flags & in::kSizeGiven) != 0 ? options.Get(in::kSize, 4, 0) : static_cast<std::uint32_t>(length) & 0xFFFFu;

  {
    ezycom::OpenBoard open(m.files);
    open.header_file.Assign(kHeaderFile);
    open.text_file.Assign(kTextFile);
    FUZZ_CHECK(open.header_file.Reset(platform::open_mode::kReadWriteDenyNone, mh::kSize) == 0);
    FUZZ_CHECK(open.text_file.Reset(platform::open_mode::kReadDenyNone, 1) == 0);
    ezycom::MessageHeader header{};
    std::vector<std::uint8_t> text(exporting::kTextBufferSize, 0xA5);
    std::uint32_t bytes_read = 12345;
    const bool ok = ezycom::ReadMessage(open, message, header, text, want, bytes_read);

    FUZZ_CHECK(ok == (want <= ezycom::kMaxReadSize && whole && offset >= 0));
    if (!ok) {
      FUZZ_CHECK(bytes_read == 0);
    } else {
      FUZZ_CHECK(std::equal(header.begin(), header.end(), record.begin()));
      const std::size_t available = static_cast<std::size_t>(offset) < texts.size() ? texts.size() - offset : 0;
      const std::size_t got = std::min<std::size_t>(want, available);
      FUZZ_CHECK(bytes_read == got);
      // A text read short ends in CR and NUL (one byte read: only the NUL).
      std::vector<std::uint8_t> expected(texts.begin() + (got > 0 ? offset : 0),
                                         texts.begin() + (got > 0 ? offset : 0) + got);
      if (length >= 0 && got < static_cast<std::uint32_t>(length)) {
        if (got >= 2) {
          expected[got - 2] = 0x0D;
          expected[got - 1] = 0x00;
        } else if (got == 1) {
          expected[0] = 0x00;
        }
      }
      FUZZ_CHECK(std::equal(expected.begin(), expected.end(), text.begin()));
      FUZZ_CHECK(std::all_of(text.begin() + got, text.end(), [](std::uint8_t b) { return b == 0xA5; }));
      CheckStoredMessage(m, parts, number, number_taken, header, text, bytes_read);
    }
    ezycom::CloseBoard(open);
  }
  FUZZ_CHECK(m.files.OpenHandleCount() == 0);
  return 0;
}
