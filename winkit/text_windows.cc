// The kit operations: windows drawn into the screen model, which show()
// then brings to the terminal.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "winkit/kit.h"
#include "winkit/plain.h"
#include "winkit/terminal.h"
#include "winkit/winkit.h"

namespace winkit {

QSCR qscr{0, 0};

namespace {

// Keeps the model a sane size whatever the terminal reports.
constexpr int kMaxSide = 1000;

}  // namespace

namespace detail {

Kit& kit() {
  static Kit k;
  return k;
}

void show() {
  Kit& k = kit();
  // Taken also when nothing is drawn: the wait for a key returns at once
  // while a repaint is asked for.
  const bool repaint = term::take_repaint();
  if (!k.draw || !k.renderer) return;
  if (repaint) {
    int rows, cols;
    if (term::size(rows, cols)) {
      // A larger terminal is the desk's to its edge: the base window's
      // colour beyond the screen laid out at the start (qscr, where the
      // windows stay).
      k.screen.grow(std::min(rows, kMaxSide), std::min(cols, kMaxSide),
                    Cell{' ', static_cast<std::uint8_t>(k.windows.front().wattr)});
      k.renderer->resize(rows, cols);
    } else {
      k.renderer->forget_all();
    }
  }
  if (term::paint(*k.renderer, k.screen)) term::set_drawn(true);
}

}  // namespace detail

namespace {

using detail::Kit;
using detail::kit;
using detail::show;
using detail::Window;

// The zoom: boxes at 1/4, 2/4 and 3/4 of the final size, each shown this
// long, then the window itself; about a tenth of a second in all.
constexpr int kZoomSteps = 4;
constexpr auto kZoomStepTime = std::chrono::milliseconds(30);

// Corner, top and bottom edge, corner, side, corner, corner: top left, top,
// top right, left and right, bottom left, bottom right.  Style 0 and
// unknown styles have no border.
struct BorderChars {
  std::uint8_t tl, horiz, tr, vert, bl, br;
};
constexpr BorderChars kBorders[] = {
    {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9},  // kBorderSingle
    {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC},  // kBorderDouble
    {0xD5, 0xCD, 0xB8, 0xB3, 0xD4, 0xBE},  // kBorderDoubleAcross
    {0xD6, 0xC4, 0xB7, 0xBA, 0xD3, 0xBD},  // kBorderSingleAcross
};
static_assert(kBorderSingle == 1 && kBorderSingleAcross == 4, "kBorders is indexed by style - 1");
const BorderChars* border_style(int brdrsel) {
  return brdrsel >= kBorderSingle && brdrsel <= kBorderSingleAcross ? &kBorders[brdrsel - 1] : nullptr;
}

long long floor_half(long long a) { return (a - (a < 0 ? 1 : 0)) / 2; }

Window& top_window() { return kit().windows.back(); }

void start_model(int rows, int cols) {
  Kit& k = kit();
  rows = std::clamp(rows, 1, kMaxSide);
  cols = std::clamp(cols, 1, kMaxSide);
  k.screen = Screen(rows, cols);
  k.windows.assign(1, Window{});
  k.windows[0].rows = rows;
  k.windows[0].cols = cols;
  k.modes = 0;
  qscr = QSCR{rows, cols};
}

// A frame in battr around an interior blanked in wattr.
void draw_box(long long top, long long left, long long bottom, long long right,
              const BorderChars* b, int battr, int wattr) {
  Screen& s = kit().screen;
  if (!b) {
    s.fill(top, left, bottom, right, ' ', wattr);
    return;
  }
  s.fill(top + 1, left + 1, bottom - 1, right - 1, ' ', wattr);
  s.fill(top, left + 1, top, right - 1, b->horiz, battr);
  s.fill(bottom, left + 1, bottom, right - 1, b->horiz, battr);
  s.fill(top + 1, left, bottom - 1, left, b->vert, battr);
  s.fill(top + 1, right, bottom - 1, right, b->vert, battr);
  s.put(top, left, b->tl, battr);
  s.put(top, right, b->tr, battr);
  s.put(bottom, left, b->bl, battr);
  s.put(bottom, right, b->br, battr);
}

void zoom(const Window& w, const BorderChars* b, int battr) {
  for (int step = 1; step < kZoomSteps; ++step) {
    long long h = 2 + (w.rows - 2) * step / kZoomSteps;
    long long wd = 2 + (w.cols - 2) * step / kZoomSteps;
    long long top = w.row + (w.rows - h) / 2;
    long long left = w.col + (w.cols - wd) / 2;
    draw_box(top, left, top + h - 1, left + wd - 1, b, battr, w.wattr);
    show();
    std::this_thread::sleep_for(kZoomStepTime);
  }
}

// A window at its place, with the cells it and its shadow (two columns to
// the right, one row below) cover on the screen, clipped to it.
Window placed(int row, int col, int rows, int cols, int wattr, bool border, bool shadow) {
  Kit& k = kit();
  Window w;
  w.row = row;
  w.col = col;
  w.rows = std::max(rows, 0);
  w.cols = std::max(cols, 0);
  w.wattr = wattr & 0xFF;
  w.border = border;
  w.hide_cursor = k.modes & kHideCursor;
  w.under_top = std::max(w.row, 1LL);
  w.under_left = std::max(w.col, 1LL);
  w.under_bottom = std::min(w.row + w.rows - 1 + (shadow ? 1 : 0),
                            static_cast<long long>(k.screen.rows()));
  w.under_right = std::min(w.col + w.cols - 1 + (shadow ? 2 : 0),
                           static_cast<long long>(k.screen.cols()));
  return w;
}

// What removewindow puts back: the cells w covers and the cursor of the
// window below.
void save_under(Window& w) {
  const Screen& s = kit().screen;
  for (long long r = w.under_top; r <= w.under_bottom; ++r)
    for (long long c = w.under_left; c <= w.under_right; ++c)
      w.under.push_back(s.at(static_cast<int>(r), static_cast<int>(c)));
  w.below_row = s.cursor_row();
  w.below_col = s.cursor_col();
  w.below_visible = s.cursor_visible();
}

// The shadow: blanks in black on the two columns right of the window
// (from its second row) and the row below it (from its third column).
void draw_shadow(const Window& w) {
  if (w.rows <= 0 || w.cols <= 0) return;
  Screen& s = kit().screen;
  const long long right = w.col + w.cols - 1, bottom = w.row + w.rows - 1;
  s.fill(w.row + 1, right + 1, bottom, right + 2, ' ', 0x00);
  s.fill(bottom + 1, w.col + 2, bottom + 1, right + 2, ' ', 0x00);
}

// Writes text from (row, col) inside w's interior, clipped to it, and
// makes the cell after its end w's end-of-text position.
void write_in(Window& w, long long row, long long col, const char* text) {
  if (!text) text = "";
  long long len = static_cast<long long>(std::strlen(text));
  if (row >= w.top() && row <= w.bottom()) {
    for (long long i = 0; i < len; ++i) {
      long long c = col + i;
      if (c >= w.left() && c <= w.right())
        kit().screen.put(row, c, static_cast<std::uint8_t>(text[i]), w.wattr);
    }
  }
  detail::plain::note(row, col, text, static_cast<std::size_t>(len));
  w.eos_row = row;
  w.eos_col = col + len;
}

}  // namespace

void qinit() {
  Kit& k = kit();
  const term::Setup setup = term::start();
  int rows = 25, cols = 80;
  if (setup.draw) term::size(rows, cols);  // keeps 25 x 80 when it cannot tell
  start_model(rows, cols);
  k.draw = setup.draw;
  k.input_tty = setup.input_tty;
  k.utf8 = setup.utf8;
  if (k.input_tty) term::key_mode();
  if (k.draw) k.renderer.emplace(k.utf8, rows, cols);
  // Someone types at a terminal that shows no screen: the texts go there.
  if (k.input_tty && !k.draw) detail::plain::start(true);
}

void qinit_model(int rows, int cols) {
  Kit& k = kit();
  start_model(rows, cols);
  k.draw = false;
  k.input_tty = false;
  k.renderer.reset();
  detail::plain::start(false);
}

const Screen& screen_model() { return kit().screen; }

void initwindow(int wattr, int clearscr, int /*cursorok*/) {
  Kit& k = kit();
  Window base;
  base.rows = k.screen.rows();
  base.cols = k.screen.cols();
  base.wattr = wattr & 0xFF;
  k.windows.assign(1, base);
  if (clearscr) {
    k.screen.fill(1, 1, base.rows, base.cols, ' ', base.wattr);
    k.screen.set_cursor(1, 1);
  }
  k.screen.set_cursor_visible(true);
  show();
}

void setwindowmodes(int sumofmodes) { kit().modes = sumofmodes; }

void makewindow(int row, int col, int rows, int cols, int wattr, int battr,
                int brdrsel, int /*windowname*/) {
  Kit& k = kit();
  const BorderChars* b = border_style(brdrsel);
  const bool shadow = k.modes & kShadow;
  Window w = placed(row, col, rows, cols, wattr, b != nullptr, shadow);
  save_under(w);
  if ((k.modes & kZoom) && k.draw) zoom(w, b, battr & 0xFF);
  draw_box(w.row, w.col, w.row + w.rows - 1, w.col + w.cols - 1, b,
           battr & 0xFF, w.wattr);
  if (shadow) draw_shadow(w);
  w.eos_row = w.top();
  w.eos_col = w.left();
  k.screen.set_cursor(w.top(), w.left());
  k.screen.set_cursor_visible(!w.hide_cursor);
  k.windows.push_back(std::move(w));
  show();
}

void titlewindow(int toporbottom, int justify, int titleattr, const char* title) {
  Window& w = top_window();
  if (!title) title = "";
  long long len = static_cast<long long>(std::strlen(title));
  long long row = toporbottom == kTitleTop ? w.row : w.row + w.rows - 1;
  long long start = justify == kTitleCentred
                        ? w.left() + floor_half(w.right() - w.left() + 1 - len)
                        : w.left();
  for (long long i = 0; i < len; ++i) {
    long long c = start + i;
    if (c >= w.left() && c <= w.right())
      kit().screen.put(row, c, static_cast<std::uint8_t>(title[i]), titleattr & 0xFF);
  }
  detail::plain::note(row, start, title, static_cast<std::size_t>(len));
  show();
}

void wwrite(int row, int col, const char* astr) {
  Window& w = top_window();
  write_in(w, w.top() + row - 1, w.left() + col - 1, astr);
  show();
}

void wwritec(int row, const char* astr) {
  Window& w = top_window();
  long long len = astr ? static_cast<long long>(std::strlen(astr)) : 0;
  write_in(w, w.top() + row - 1,
           w.left() + floor_half(w.right() - w.left() + 1 - len), astr);
  show();
}

void gotoeos() {
  const Window& w = top_window();
  kit().screen.set_cursor(w.eos_row, w.eos_col);
  show();
}

void removewindow() {
  Kit& k = kit();
  if (k.windows.size() <= 1) return;  // the base window stays
  const Window& w = k.windows.back();
  std::size_t i = 0;
  for (long long r = w.under_top; r <= w.under_bottom; ++r)
    for (long long c = w.under_left; c <= w.under_right; ++c, ++i)
      k.screen.put(r, c, w.under[i].ch, w.under[i].attr);
  k.screen.set_cursor(w.below_row, w.below_col);
  k.screen.set_cursor_visible(w.below_visible);
  k.windows.pop_back();
  show();
}

void wclrscr() {
  Kit& k = kit();
  Window& w = top_window();
  k.screen.fill(w.top(), w.left(), w.bottom(), w.right(), ' ', w.wattr);
  w.eos_row = w.top();
  w.eos_col = w.left();
  k.screen.set_cursor(w.top(), w.left());
  show();
}

void qwrite(int row, int col, int attr, const char* text) {
  if (!text) return;
  Screen& s = kit().screen;
  for (long long i = 0; text[i]; ++i)
    s.put(row, col + i, static_cast<std::uint8_t>(text[i]), attr < 0 ? -1 : attr & 0xFF);
  detail::plain::note(row, col, text, std::strlen(text));
  show();
}

}  // namespace winkit
