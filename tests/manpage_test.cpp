// The manual page renders without warnings and says what the README says
// about exit codes and switches; its ENVIRONMENT section holds the settings
// of the setting table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "external_support.h"
#include "run/settings.h"

namespace gleaner::testing {
namespace {

const std::string kPage = std::string(GLEANER_SOURCE_DIR) + "/man/gleaner.1";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rendered text for comparing words: typographic hyphens, minus signs and
// quotes as ASCII, markdown code marks dropped, every run of white space one
// blank.
std::string Normalize(std::string text) {
  const std::pair<const char*, const char*> replace[] = {
      {"\xE2\x80\x90", "-"}, {"\xE2\x80\x91", "-"},  {"\xE2\x88\x92", "-"},  {"\xE2\x80\x98", "'"},
      {"\xE2\x80\x99", "'"}, {"\xE2\x80\x9C", "\""}, {"\xE2\x80\x9D", "\""}, {"`", ""}};
  for (const auto& [from, to] : replace)
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The cells of the rows of the README table below `heading`, without its
// heading row and rule.
std::vector<std::vector<std::string>> ReadmeTable(const std::string& heading) {
  std::istringstream in(ReadText(std::string(GLEANER_SOURCE_DIR) + "/README.md"));
  std::vector<std::vector<std::string>> rows;
  bool in_section = false;
  int table_line = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) {
      in_section = line.find(heading) != std::string::npos;
      continue;
    }
    if (!in_section) continue;
    if (line.rfind("|", 0) != 0) {
      if (table_line > 0) break;
      continue;
    }
    if (++table_line <= 2) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(ManPage, RendersCleanlyAndCarriesTheReadmesExitCodesAndSwitches) {
  ASSERT_TRUE(std::filesystem::exists(kPage)) << kPage;
  const std::string man = FindProgram("man");
  const std::string groff = FindProgram("groff");
  GLEANER_NEEDS_TOOL(!man.empty() || !groff.empty(), "neither man nor groff is installed");

  const std::map<std::string, std::string> env{
      {"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}};
  std::string rendered;
  if (!groff.empty()) {
    // -ww: every warning; -P-cbou: plain text without bold or underline.
    CommandResult r = RunCommand({groff, "-man", "-Tutf8", "-ww", "-P-cbou", kPage}, env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    rendered = r.out;
  }
  if (!man.empty()) {
    CommandResult r = RunCommand({man, "-l", kPage}, env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    rendered = r.out;
  }
  ASSERT_NE(rendered.find("EXIT STATUS"), std::string::npos) << rendered;
  const std::string text = Normalize(rendered);

  const auto codes = ReadmeTable("Exit codes");
  ASSERT_GE(codes.size(), 5u);
  for (const auto& row : codes) {
    ASSERT_EQ(row.size(), 2u);
    const std::string entry = Normalize(row[0] + " " + row[1]);
    EXPECT_NE(text.find(entry), std::string::npos) << "missing: " << entry;
  }

  // Each switch of the README's table, as it is written there.
  const auto switches = ReadmeTable("Parameters and switches");
  ASSERT_GE(switches.size(), 4u);
  for (const auto& row : switches) {
    std::string names = row[0];
    for (std::size_t open; (open = names.find('`')) != std::string::npos;) {
      std::size_t close = names.find('`', open + 1);
      ASSERT_NE(close, std::string::npos) << row[0];
      std::string name = names.substr(open + 1, close - open - 1);
      // -N<task> stands for -N followed by the task.
      if (const auto lt = name.find('<'); lt != std::string::npos) name = name.substr(0, lt) + "task";
      EXPECT_NE(text.find(name), std::string::npos) << "missing switch " << name;
      names.erase(0, close + 1);
    }
  }
  for (const char* variable : {"EZY", "TASK", "GLEANER_DRIVE_", "GLEANER_MSG_NAMES"})
    EXPECT_NE(text.find(variable), std::string::npos) << variable;
}

// The names in the tags of the ENVIRONMENT section (the line after each
// .TP): ".BI GLEANER_DRIVE_ letter" gives GLEANER_DRIVE_, ".BR LC_ALL ", "
// LC_CTYPE" both names.
std::set<std::string> EnvironmentTags(const std::string& page) {
  std::istringstream in(page);
  std::set<std::string> names;
  bool in_section = false, tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) {
      in_section = line == ".SH ENVIRONMENT";
      continue;
    }
    if (!in_section) continue;
    if (line == ".TP") {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    std::istringstream words(line.substr(line.find(' ') + 1));
    for (std::string word; words >> word;)
      if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') names.insert(word);
  }
  return names;
}

TEST(ManPage, ItsEnvironmentSectionHoldsEveryProductSettingAndNoOther) {
  std::set<std::string> table;
  for (const run::SettingSpec& s : run::SettingTable())
    if (s.product) table.insert(std::string(s.name.substr(0, s.name.find('<'))));
  const std::set<std::string> tags = EnvironmentTags(ReadText(kPage));
  ASSERT_GE(tags.size(), 5u);
  EXPECT_EQ(tags, table);
}

}  // namespace
}  // namespace gleaner::testing
