// The commands a message tells the user to run, in one form for both
// systems: each on a line of its own, indented, with no quotation marks
// around it, so that it can be copied whole; each name quoted for the
// system's shell (a POSIX shell's backslashes, cmd's double quotes where a
// name needs them) and named from the folder the user started in.
#ifndef CONVERT_ADVICE_H
#define CONVERT_ADVICE_H

#include <string>
#include <string_view>
#include <vector>

namespace convert {

// A command: its program's word as the shell is to read it (tool_word,
// or a shell's own command), then its arguments as plain names, quoted
// by command_lines.
using Command = std::vector<std::string>;

// How every command line starts: after a line end, four blanks.
inline constexpr std::string_view kCommandIndent = "\n    ";

// The commands, each after kCommandIndent.
std::string command_lines(const std::vector<Command>& commands);

// One argument as the system's shell reads it back: shell_word, or on
// Windows the name with '\' for '/', in double quotes when a blank or a
// character of cmd's own is in it.
std::string command_word(std::string_view name);

// The command that lists the index files of the folder that holds path
// (the current one for a name alone), as one text: "ls -- FOLDER*.idx",
// on Windows "dir /b FOLDER*.idx".
std::string index_listing(std::string_view path);

// The folder the user typed the command in, remembered before the run
// moves to the account's folder (-C, or the path of an account); until
// then the current folder is the user's.
void note_user_folder();

// A name of the current folder as the user's folder reaches it: as it is
// when the two are one or the name is absolute, else from the top.
std::string user_path(std::string_view name);

// What a converter's command needs to work on the current folder from
// the user's: {"-C", the folder from the top}, or nothing when they are one.
std::vector<std::string> folder_option();

// The word that runs one of the programs (tool: "bptool", "conv5", ...):
// its name ("NAME.exe" on Windows), with the running program's own folder
// before it when no folder of the PATH (nor, for cmd, the user's) holds it
// and that folder does.
std::string tool_word(std::string_view tool = "bptool");

// A name beside path that is not there yet: path's name without its
// extension, "-", tag and the extension (".idx" when it has none), then
// with "-2", "-3", ... before the extension.
std::string fresh_name(std::string_view path, std::string_view tag);

// The commands that put recovered in place of index and keep index as
// *kept (a fresh name): on POSIX "mv -n" twice, on Windows "ren" twice
// (ren writes over nothing, and its new name is a name alone).
std::vector<Command> placement(const std::string& index, const std::string& recovered, std::string* kept);

// What gets the bonds of a damaged index back, as one text: "get the
// bonds back with these commands ...:" and the commands: recover into a
// fresh name (with the account's data file and its layout's option when
// data is not empty; without them recover keeps what the index holds),
// then the placement.
std::string recovery_advice(const std::string& index, const std::string& data, const std::string& option);

}  // namespace convert

#endif
