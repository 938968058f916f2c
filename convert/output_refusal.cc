/*
 * Decides whether output may go to a given name, to keep it off the accounts' data and index
 * files. output_refusal gathers the files that name could mean, compares them with the accounts'
 * files by identity and then by ending, and returns the reason to refuse, or an empty string.
 * refuse_output ends the run with that reason, so its caller goes on only with an accepted name.
 */
#include "convert/output_refusal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/accounts.h"
#include "convert/message.h"
#include "convert/names.h"
#include "convert/stream.h"
#include "platform/file.h"

namespace convert {

std::string output_refusal(const char* name, const char* option) {
  if (std::strcmp(name, "-") == 0) return "";
  // The name as given and the names that differ from it only in case:
  // made beside an account's file, the result would be taken for it.
  const std::string path = name;
  const std::string dir(platform::folder_prefix(path));
  std::vector<std::string> there =
      names_nocase(platform::folder_of(path).c_str(), std::string(platform::name_of(path)));
  for (std::string& n : there) n = dir + n;
  // Adds the name itself when the listing missed it, as in a folder that can be entered but not
  // read.
  if (platform::exists_at(name) && std::find(there.begin(), there.end(), path) == there.end())
    there.push_back(path);
  const std::string again = std::string("give ") + option + " a new name, such as " +
                            (std::strcmp(option, "-o") == 0 ? "robin.asc" : "duplicates.txt");
  for (const std::string& n : there) {
    platform::FileId out;
    const bool known = platform::identify(n.c_str(), &out);
    for (const std::string& a : accounts_here()) {
      for (const char* ext : {".dat", ".idx"}) {
        char found[256];
        platform::FileId id;
        if (known && platform::identify(find_nocase((a + ext).c_str(), found, sizeof found), &id) && id == out)
          return "not written over: " + shown(n) + " is a file of the account " + shown(a) + "; " + again;
      }
    }
    if (ends_nocase(n, ".dat") || ends_nocase(n, ".idx"))
      return "not written over: " + shown(n) + " is there, and a .dat or .idx file may be an account's; " + again;
  }
  // Files already there with such an ending were caught in the loop, so this is about a new one:
  // "robin.DAT" is refused even in an empty folder.
  if (ends_nocase(path, ".dat") || ends_nocase(path, ".idx"))
    return "not written: a file named .dat or .idx would be taken for an account's file; " + again;
  return "";
}

void refuse_output(const char* name, const char* option) {
  const std::string why = output_refusal(name, option);
  if (!why.empty()) stop(name, "%s", why.c_str());
}

}  // namespace convert
