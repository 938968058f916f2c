// bptool's usage (--help) and its man page are written apart: they must
// name the same commands and the same command-line options, so that one
// cannot gain a word the other lacks.  The shell's own protocol (its
// commands and "make --force") is the man page's alone.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/tools/run_tool.h"

namespace {

using Words = std::set<std::string>;

// Every match of re's first group in text.
Words words_in(const std::string& text, const std::string& re) {
  Words out;
  const std::regex r(re);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

// The man page's text without its shell protocol, in plain dashes.
std::string man_page_text() {
  std::ifstream in(SOURCE_DIR "/man/bptool.1");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string page = ss.str();
  const std::size_t from = page.find(".SH SHELL PROTOCOL"), to = page.find("\n.SH ", from + 1);
  if (from != std::string::npos) page.erase(from, to == std::string::npos ? std::string::npos : to - from);
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  return page;
}

TEST(Usage, TheHelpAndTheManPageNameTheSameCommandsAndOptions) {
  const auto r = testutil::run_bptool({"--help"});
  ASSERT_EQ(r.exit_code, 0);
  const std::string page = man_page_text();
  ASSERT_NE(page.find(".SH SYNOPSIS"), std::string::npos);
  const std::string option = "(--[a-z][a-z0-9-]*)";
  // mkbonds' --force is named where the page says what makes the files.
  Words in_page = words_in(page, option);
  in_page.erase("--force");
  EXPECT_EQ(words_in(r.out, option), in_page);
  EXPECT_EQ(words_in(r.out, "bptool ([a-z]+)"), words_in(page, "\\.B bptool ([a-z]+)"));
}

}  // namespace
