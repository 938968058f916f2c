#include "winkit/console_modes.h"

namespace winkit::console {

void Session::start() {
  input_ = api_.input_mode(saved_in_);
  output_ = api_.output_mode(saved_out_);
  if (!output_) return;
  saved_page_ = api_.output_code_page();
  page_set_ = saved_page_ != kUtf8CodePage && api_.set_output_code_page(kUtf8CodePage);
}

void Session::key_mode() {
  if (!input_) return;
  // Echo needs line input, so both go; a mouse would only add events.
  // Without virtual-terminal input an Esc is the Esc key, never the start
  // of a sequence still to come.
  api_.set_input_mode((saved_in_ & ~(kLineInput | kEchoInput | kMouseInput | kVirtualTerminalInput)) |
                      kProcessedInput | kWindowInput);
  std::uint32_t now = 0;
  vt_input_ = api_.input_mode(now) && (now & kVirtualTerminalInput);
}

void Session::line_mode() {
  if (!input_) return;
  api_.set_input_mode((saved_in_ & ~kVirtualTerminalInput) | kProcessedInput | kLineInput |
                      kEchoInput);
}

void Session::restore() {
  if (input_) api_.set_input_mode(saved_in_);
  if (page_set_) api_.set_output_code_page(saved_page_);
}

}  // namespace winkit::console
