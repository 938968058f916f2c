#include "winkit/console_modes.h"

namespace winkit::console {

void Session::start() {
  input_ = api_.input_mode(saved_in_);
  output_ = api_.output_mode(saved_out_);
  if (!output_) return;
  std::uint32_t want = saved_out_ | kProcessedOutput | kVirtualTerminalProcessing;
  std::uint32_t got = 0;
  // A console that takes the call but not the mode must not be drawn on.
  vt_output_ = api_.set_output_mode(want) && api_.output_mode(got) &&
               (got & kVirtualTerminalProcessing);
  if (!vt_output_) api_.set_output_mode(saved_out_);
  saved_page_ = api_.output_code_page();
  page_set_ = saved_page_ != kUtf8CodePage && api_.set_output_code_page(kUtf8CodePage);
}

void Session::key_mode() {
  if (!input_) return;
  // Echo needs line input, so both go; a mouse would only add events.
  std::uint32_t mode = (saved_in_ & ~(kLineInput | kEchoInput | kMouseInput)) |
                       kProcessedInput | kWindowInput;
  vt_input_ = api_.set_input_mode(mode | kVirtualTerminalInput);
  if (!vt_input_) api_.set_input_mode(mode);
}

void Session::line_mode() {
  if (!input_) return;
  api_.set_input_mode((saved_in_ & ~kVirtualTerminalInput) | kProcessedInput | kLineInput |
                      kEchoInput);
}

void Session::restore() {
  if (input_) api_.set_input_mode(saved_in_);
  if (output_) api_.set_output_mode(saved_out_);
  if (page_set_) api_.set_output_code_page(saved_page_);
}

}  // namespace winkit::console
