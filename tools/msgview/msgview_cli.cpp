// gleaner-msgview's command line: which files, in which order, and how a
// bad one is reported.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "msgview/msgview.h"

namespace gleaner::msgview {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: gleaner-msgview FILE.MSG|DIR...\n"
    "Shows stored messages: header fields, attribute flags, area and text.\n"
    "A directory stands for its *.MSG files, in the order of their numbers.\n";

// A message is at most some KB; a bigger file is shown as far as this.
constexpr std::size_t kMaxShown = 1 << 20;

bool IsMsgName(const std::string& name) {
  // Keeps `size() - 4` from wrapping around for short names.
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  // Folds ASCII letters only, whatever the locale, so "12.msg" counts too.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return ext == ".MSG";
}

// The number before the first '.', or none for a name that is not one.
std::uint64_t NumberOf(const std::string& name) {
  const std::string part = name.substr(0, name.find('.'));
  // Eighteen digits always fit in 64 bits, so `stoull` cannot throw. Other names get the largest
  // value and sort behind the numbered ones.
  if (part.empty() || part.size() > 18 ||
      !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::numeric_limits<std::uint64_t>::max();
  return std::stoull(part);
}

// An error while listing ends the loop and is left in `ec`; the files found until then are still
// returned.
std::vector<fs::path> MsgFilesIn(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> files;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from `ec`, so an entry whose type cannot be read is skipped without ending the
    // listing.
    std::error_code type_ec;
    if (IsMsgName(it->path().filename().string()) && it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    const std::string an = a.filename().string(), bn = b.filename().string();
    const auto na = NumberOf(an), nb = NumberOf(bn);
    // 2.MSG comes before 10.MSG. Equal numbers fall back to the names, 002.MSG before 2.MSG, which
    // keeps the order fixed.
    return na != nb ? na < nb : an < bn;
  });
  return files;
}

// True when the file was a stored message.
bool ShowFile(const fs::path& path, std::ostream& out) {
  const std::string name = path.filename().string();
  // Cleared so that an old error is not reported for this file, and copied below before the output
  // can change it.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int e = errno;
    out << "==== " << TerminalFileName(name) << ": cannot be read (" << (e ? std::strerror(e) : "error") << ") ====\n";
    return false;
  }
  std::vector<std::uint8_t> bytes(kMaxShown);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Cut to what was really read: the zero bytes the buffer began with must not pass for message
  // content.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::error_code ec;
  const auto file_size = fs::file_size(path, ec);

  const auto view = ParseStoredMessage(bytes);
  if (!view) {
    out << "==== " << TerminalFileName(name) << ": not a stored message (" << bytes.size() << " bytes) ====\n";
    return false;
  }
  out << FormatStoredMessage(*view, name);
  // Without a known size the note is left out. The comparison also keeps the unsigned subtraction
  // from wrapping.
  if (!ec && file_size > bytes.size()) out << "(" << file_size - bytes.size() << " more bytes not shown)\n";
  return true;
}

}  // namespace

// Checks all arguments before showing any file, so a bad option at the end still leaves `out`
// without messages. Of a help request and a bad option, the first one met decides.
int RunMsgView(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> paths;
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
    // A lone "-" is taken as a path.
    if (a.size() > 1 && a[0] == '-') {
      err << "gleaner-msgview: unknown option " << a << "\n" << kUsage;
      return 2;
    }
    paths.push_back(a);
  }
  if (paths.empty()) {
    err << kUsage;
    return 2;
  }
  bool all_good = true;
  bool first = true;
  auto show = [&](const fs::path& p) {
    if (!first) out << "\n";
    first = false;
    // ShowFile stands on the left of `&&` so that it runs even after an earlier file failed.
    all_good = ShowFile(p, out) && all_good;
  };
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      const auto files = MsgFilesIn(p, ec);
      if (ec) {
        err << "gleaner-msgview: " << p << ": " << ec.message() << "\n";
        all_good = false;
      } else if (files.empty()) {
        // Told on `err` only; the exit code does not change.
        err << "gleaner-msgview: " << p << ": no *.MSG files\n";
      }
      // Also shows what was found before a listing error.
      for (const fs::path& f : files) show(f);
    } else {
      show(p);
    }
  }
  return all_good ? 0 : 1;
}

}  // namespace gleaner::msgview
