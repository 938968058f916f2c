// What the two converters' program frames share: the key prompt, the
// ownership notice of the title window, opening the old files and the
// closing text.
#ifndef CONVERT_FRAME_H
#define CONVERT_FRAME_H

namespace convert {

// The last key code read by waitkey; nothing else reads it.
extern int ch;

// Shows "press any key ..." at the bottom right in the attribute already
// there and waits for one key press, reading both codes of an extended
// key.  The prompt stays on the screen until clear_key_prompt.
void waitkey();
void clear_key_prompt();

// The title screen up to the key press: the blank grey base screen, the
// 40-column title window zooming open at `row` with its shadow, interior in
// attr, the program's two lines and the ownership notice, then waitkey.
// The window and the key prompt stay; each program removes them its way.
void title_window(int row, int attr, const char* title, const char* version);

// Opens datafile for reading and writing (reading only when writing is
// refused) and its index indexfile, each found regardless of case when the
// exact name is missing; when datafile does not exist, creates it and
// makes an empty index by the exact names.  Both go in bondfile and
// bondindex.  False, with nothing opened, when datafile can be neither
// opened nor created.  An index that cannot be opened ends the program in
// the index library.
bool open_account(const char* datafile, const char* indexfile);

// Prints the closing text on standard output; product names the old
// product in the line about mending duplicates.
void print_closing_text(const char* product);

}  // namespace convert

#endif
