// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace vornix {
namespace {

TEST(CommandLine, AnswersItsOptionsAndRejectsEverythingElse) {
  using Action = CommandLine::Action;
  struct Case {
    std::vector<const char*> arguments;
    Action action;
    int status;
    std::string text;  // the whole text, or (for help) its first line
  };
  // Options match by their full spelling: "--ver" is not completed, "-hv" is not split and
  // "--version=1" takes no value. A lone "--" ends the options, so a "--version" after it counts
  // as a stray argument. Refusals exit with status 2, answers with 0.
  const Case cases[] = {
      {{}, Action::kStart, 0, ""},
      {{"--"}, Action::kStart, 0, ""},
      {{"--version"}, Action::kExit, 0, "vornix 9.8.7\n"},
      {{"--help"}, Action::kExit, 0, "Usage:"},
      {{"-h"}, Action::kExit, 0, "Usage:"},
      // The first option that answers decides.
      {{"--version", "--help"}, Action::kExit, 0, "vornix 9.8.7\n"},
      {{"--version", "--foo"}, Action::kExit, 0, "vornix 9.8.7\n"},
      {{"--foo", "--version"}, Action::kExit, 2, "vornix: unknown option --foo (try --help)\n"},
      {{"-x"}, Action::kExit, 2, "vornix: unknown option -x (try --help)\n"},
      {{"-hv"}, Action::kExit, 2, "vornix: unknown option -hv (try --help)\n"},
      {{"--version=1"}, Action::kExit, 2, "vornix: unknown option --version=1 (try --help)\n"},
      {{"--ver"}, Action::kExit, 2, "vornix: unknown option --ver (try --help)\n"},
      // GTK's own options are not ours to read.
      {{"--display=:1"}, Action::kExit, 2, "vornix: unknown option --display=:1 (try --help)\n"},
      // The program opens no files: every argument is a stray one.
      {{"take.wav"}, Action::kExit, 2, "vornix: unexpected argument take.wav (try --help)\n"},
      {{"-"}, Action::kExit, 2, "vornix: unexpected argument - (try --help)\n"},
      {{""}, Action::kExit, 2, "vornix: unexpected argument '' (try --help)\n"},
      {{"--", "--version"},
       Action::kExit,
       2,
       "vornix: unexpected argument --version (try --help)\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets make an empty argument visible as "[]", while an empty list shows nothing.
    for (const char* argument : c.arguments) shown += std::string("[") + argument + "]";
    const CommandLine command = readCommandLine(c.arguments, "9.8.7");
    EXPECT_EQ(command.action, c.action) << shown;
    EXPECT_EQ(command.status, c.status) << shown;
    // "Usage:" in a row is a marker for a prefix check; other rows compare the whole text.
    if (c.text == "Usage:") {
      EXPECT_TRUE(command.text.starts_with("Usage:\n")) << shown << command.text;
    } else {
      EXPECT_EQ(command.text, c.text) << shown;
    }
  }
}

TEST(CommandLine, HelpListsEveryOptionOnALineEndingTheText) {
  const std::vector<const char*> help{"--help"};
  const std::string text = readCommandLine(help, "1.0.0").text;
  // The newline and indent pin the option to the start of a line, and the space after the name
  // keeps a longer option from matching.
  EXPECT_NE(text.find("\n  -h, --help "), std::string::npos) << text;
  EXPECT_NE(text.find("\n  --version "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
}

}  // namespace
}  // namespace vornix
