// The screens both converters draw alike: the title window with the
// ownership notice, and the key prompt that waits on it.
#ifndef CONVERT_SCREENS_H
#define CONVERT_SCREENS_H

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

}  // namespace convert

#endif
