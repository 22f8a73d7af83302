// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own command-line options, read before GTK sees anything:
// --version and --help (-h) answer and end the program; anything else on the
// command line is a usage error. Without arguments the program starts.
//
// The reading is a pure function from the arguments to what to do, so that
// every case is table-tested; run() carries out its answer. GTK never sees
// the command line: its own options (--display, --gtk-debug, ...) are usage
// errors here, and the environment chooses the display instead.

#include <span>
#include <string>
#include <string_view>

namespace vornix {

// Exit status of a command line the program does not understand.
inline constexpr int kUsageStatus = 2;

struct CommandLine {
  enum class Action { kStart, kExit };
  Action action = Action::kStart;
  // With kExit: the text to print (to stdout when `status` is 0, to stderr
  // otherwise) and the process's exit status.
  std::string text;
  int status = 0;
};

// Reads `arguments` (the command line without the program's name) in order;
// the first option that answers (--version, --help, or an error) decides.
// "--" ends the options; any argument after it, like any argument that is not
// an option, is a usage error, since the program opens no files.
inline CommandLine readCommandLine(std::span<const char* const> arguments,
                                   std::string_view version) {
  const auto usageError = [](std::string_view what, std::string_view argument) {
    return CommandLine{
        CommandLine::Action::kExit,
        "vornix: " + std::string(what) + " " + std::string(argument) + " (try --help)\n",
        kUsageStatus};
  };
  bool optionsEnded = false;
  for (const char* raw : arguments) {
    const std::string_view argument(raw);
    if (optionsEnded || argument.empty() || argument == "-" || argument.front() != '-') {
      return usageError("unexpected argument", argument.empty() ? "''" : argument);
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--version") {
      return {CommandLine::Action::kExit, "vornix " + std::string(version) + "\n", 0};
    } else if (argument == "--help" || argument == "-h") {
      return {CommandLine::Action::kExit,
              "Usage:\n"
              "  vornix [OPTION\xE2\x80\xA6]\n"
              "\n"
              "Opens the synthesizer in a window of its own.\n"
              "\n"
              "Options:\n"
              "  -h, --help    Show the options and exit\n"
              "  --version     Show the version and exit\n"
              "\n"
              "GTK's own options (--display, --gtk-debug, ...) are not taken; the\n"
              "environment chooses the display (DISPLAY, WAYLAND_DISPLAY, GDK_BACKEND).\n",
              0};
    } else {
      return usageError("unknown option", argument);
    }
  }
  return {};
}

}  // namespace vornix
