// The closing text of a conversion: the file written and how version 8
// imports it, in the old program's words.
#ifndef CONVERT_CLOSING_H
#define CONVERT_CLOSING_H

#include <string>

namespace convert {

// Prints the closing text on standard output: the file written and, when
// it is not the folder's convert.asc, that KAVLOAD reads convert.asc;
// product names the old product in the line about mending duplicates.
void print_closing_text(const char* product);
std::string closing_text(const char* product);

}  // namespace convert

#endif
