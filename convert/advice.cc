#include "convert/advice.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "convert/message.h"
#include "platform/file.h"
#include "platform/path.h"

namespace convert {
namespace {

std::string user_folder;  // "" until note_user_folder

#ifdef _WIN32
constexpr std::string_view kProgramSuffix = ".exe";
constexpr char kPathListSeparator = ';';
#else
constexpr std::string_view kProgramSuffix = "";
constexpr char kPathListSeparator = ':';
#endif

// Whether a folder of the PATH (or, for cmd, the user's own folder) holds
// the program, so that its name alone runs it.
bool on_path(const std::string& program) {
  std::string folders = platform::kPathStyle == platform::PathStyle::windows ? "." : "";
  if (const char* path = std::getenv("PATH")) folders += std::string(1, kPathListSeparator) + path;
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = folders.find(kPathListSeparator, at);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(at, end - at);
    if (folder == "." && !user_folder.empty()) folder = user_folder;
    if (!folder.empty() && platform::exists_at(platform::join_path(folder, program).c_str())) return true;
    at = end + 1;
  }
  return false;
}

// A name with a control byte cannot be typed: it is shown escaped, as
// every message shows it, never raw.
bool has_control(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
}

}  // namespace

std::string command_word(std::string_view name) {
  if (platform::kPathStyle == platform::PathStyle::windows) {
    // cmd's own commands (ren, copy, dir) read a '/' as the start of a
    // switch, so a path given with '/' is written with '\', which means
    // the same on Windows (no name holds either).
    std::string word(name);
    std::replace(word.begin(), word.end(), '/', '\\');
    // A name with a blank or a character of cmd's own goes in double
    // quotes, which no Windows name holds (a %NAME% in it would still be
    // expanded).
    if (!word.empty() && word.find_first_of(" \t&|<>^()%!,;=") == std::string::npos) return word;
    return "\"" + word + "\"";
  }
  return shell_word(name);
}

std::string command_lines(const std::vector<Command>& commands) {
  std::string out;
  for (const Command& c : commands) {
    out += kCommandIndent;
    for (std::size_t i = 0; i < c.size(); ++i)
      out += i == 0 ? c[i] : " " + (has_control(c[i]) ? shown(c[i]) : command_word(c[i]));
  }
  return out;
}

std::string index_listing(std::string_view path) {
  const std::string folder(platform::folder_prefix(path));
  const bool windows = platform::kPathStyle == platform::PathStyle::windows;
  const std::string program = windows ? "dir /b " : "ls -- ";
  if (has_control(folder)) return program + shown(folder) + "*.idx";
  // dir expands its pattern itself, quoted or not; a POSIX shell only
  // outside quotes, so there the folder alone is quoted.
  if (windows) return program + command_word(folder + "*.idx");
  return program + (folder.empty() ? std::string() : shell_word(folder)) + "*.idx";
}

void note_user_folder() {
  if (user_folder.empty()) user_folder = platform::working_folder();
}

std::string user_path(std::string_view name) {
  if (user_folder.empty() || platform::is_absolute(name)) return std::string(name);
  const std::string here = platform::working_folder();
  if (here.empty() || here == user_folder) return std::string(name);
  return platform::join_path(here, name);
}

std::vector<std::string> folder_option() {
  const std::string here = platform::working_folder();
  if (user_folder.empty() || here.empty() || here == user_folder) return {};
  return {"-C", here};
}

std::string tool_word(std::string_view tool) {
  const std::string program = std::string(tool) + std::string(kProgramSuffix);
  if (on_path(program)) return program;
  // Beside the running program, as the zip, the installer and a tarball
  // put them.
  const std::string self = platform::program_file();
  const std::string beside = self.empty() ? "" : platform::join_path(platform::folder_of(self), program);
  if (beside.empty() || !platform::exists_at(beside.c_str())) return program;
  return command_word(beside);
}

std::string fresh_name(std::string_view path, std::string_view tag) {
  const std::size_t start = platform::name_start(path);
  std::string_view stem = path, ext = ".idx";
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > start) {
    stem = path.substr(0, dot);
    ext = path.substr(dot);
  }
  const std::string base = std::string(stem) + "-" + std::string(tag);
  std::string name = base + std::string(ext);
  for (int n = 2; platform::exists_at(name.c_str()); ++n) name = base + "-" + std::to_string(n) + std::string(ext);
  return name;
}

std::vector<Command> placement(const std::string& index, const std::string& recovered, std::string* kept) {
  *kept = fresh_name(index, "damaged");
  if (platform::kPathStyle == platform::PathStyle::windows)
    return {{"ren", user_path(index), std::string(platform::name_of(*kept))},
            {"ren", user_path(recovered), std::string(platform::name_of(index))}};
  return {{"mv", "-n", user_path(index), user_path(*kept)}, {"mv", "-n", user_path(recovered), user_path(index)}};
}

std::string recovery_advice(const std::string& index, const std::string& data, const std::string& option) {
  const std::string out = fresh_name(index, "recovered");
  Command recover{tool_word(), "recover", user_path(index), "-o", user_path(out)};
  if (!data.empty()) recover.insert(recover.end(), {option, "--data", user_path(data)});
  std::string kept;
  std::vector<Command> commands{recover};
  for (Command& c : placement(index, out, &kept)) commands.push_back(std::move(c));
  return "get the bonds back with these commands, one after the other (run any commands they print before the "
         "next; the damaged index is kept as " + shown(user_path(kept)) + "):" + command_lines(commands);
}

}  // namespace convert
