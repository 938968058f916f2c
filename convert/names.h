// Names in a folder regardless of case: old disks give upper-case names,
// users type any case, and on Linux two names may differ only in case.
#ifndef CONVERT_NAMES_H
#define CONVERT_NAMES_H

#include <string>
#include <string_view>
#include <vector>

namespace convert {

// The entries of folder dir whose names equal name without case, in
// byte order; name may not hold a '/'.
std::vector<std::string> names_nocase(const char* dir, std::string_view name);

// Two or more such entries, as one line for a message: "ROBIN.dat and
// robin.dat", each shown().
std::string name_list(const std::vector<std::string>& names);

// The most characters of an account name: what the old product's file
// names hold before the extension.
inline constexpr std::size_t kAccountName = 8;
// Why name (without its folder) cannot name an account the converters
// would find and leave alone, or "": empty, longer than kAccountName
// characters, holding a '.' (the converters add .dat and .idx), or the
// stem of a converter's scratch files in any case (sort, psort), which a
// conversion in that folder replaces.
std::string account_name_problem(std::string_view name);

// Whether name is longer than suffix (lower case) and ends in it, in any
// case: "ROBIN.IDX" ends in ".idx", ".idx" alone does not.
bool ends_nocase(std::string_view name, std::string_view suffix);

// Whether name ends in .dat, in any case: an account's data file, which
// no tool makes or writes over.
bool is_data_name(std::string_view name);
// The data file of the same name beside the index at path (any case),
// which makes it an account's index; "" when there is none.
std::string data_file_beside(const std::string& path);

}  // namespace convert

#endif
