/*
 * Picks one of three openings by where the result went, joins the import and duplicate advice to
 * it, and returns the whole as one string that the print function sends to standard output.
 */
#include "convert/closing.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "convert/message.h"
#include "convert/result.h"

namespace convert {

void print_closing_text(const char* product) { std::fputs(closing_text(product).c_str(), stdout); }

// The convert.asc test comes first, so the last branch is left with files of other names, which
// the user must copy to convert.asc before KAVLOAD. product goes to %s and must not be null.
std::string closing_text(const char* product) {
  std::string text;
  if (result_is_convert_asc())
    text = "The convert.asc file has now been created.\n\n"
           "Type in KAVLOAD to complete the conversion.\n\n";
  else if (std::strcmp(result_name(), "standard output") == 0)
    text = "The lines of convert.asc have been written to standard output.\n\n"
           "KAVLOAD reads convert.asc: save them as convert.asc, then\n"
           "type in KAVLOAD to complete the conversion.\n\n";
  else
    text = "The " + shown(result_name()) + " file has now been created.\n\n"
           "KAVLOAD reads convert.asc: copy " + shown(result_name()) + " to convert.asc, then\n"
           "type in KAVLOAD to complete the conversion.\n\n";
  char rest[512];
  // snprintf stops at 511 characters, so a very long product name costs the end of the advice and
  // does not overrun rest.
  std::snprintf(rest, sizeof rest,
      "The new file created will be TOVER8.DB, which\n"
      "can be renamed in NORVANE Version 8.\n\n"
      "If you get IMPORT: Key Violation, it means that you\n"
      "have more than one bond with the same Serial Number.\n"
      "You must either go back to an old version of %s\n"
      "to fix the duplicate or edit the CONVERT.ASC file with\n"
      "your favorite text editor.\n",
      product);
  return text + rest;
}

}  // namespace convert
