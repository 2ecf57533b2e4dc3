// Key, click, drop and cursor translation that needs no display.
#include "platform/winmsg.hpp"

#include <cstdlib>

namespace velta::platform {

// Keypad keysyms map to the same virtual keys as their main-block counterparts, so the virtual key
// alone cannot tell them apart; WinMessage.key still carries the physical key.
int virtualKeyOf(uint32_t keysym) {
  switch (keysym) {
    case 0xFF13: return VK_PAUSE;
    case 0xFFE5: return VK_CAPITAL;
    case 0xFF55: case 0xFF9A: return VK_PRIOR;    // Prior, KP_Prior
    case 0xFF56: case 0xFF9B: return VK_NEXT;
    case 0xFF57: case 0xFF9C: return VK_END;
    case 0xFF50: case 0xFF95: return VK_HOME;
    case 0xFF51: case 0xFF96: return VK_LEFT;
    case 0xFF52: case 0xFF97: return VK_UP;
    case 0xFF53: case 0xFF98: return VK_RIGHT;
    case 0xFF54: case 0xFF99: return VK_DOWN;
    case 0xFF61: case 0xFF15: return VK_SNAPSHOT;  // Print, Sys_Req
    case 0xFF63: case 0xFF9E: return VK_INSERT;
    case 0xFFFF: case 0xFF9F: return VK_DELETE;
    case 0xFF7F: return VK_NUMLOCK;
    case 0xFF14: return VK_SCROLL;
    case 0xFFE1: case 0xFFE2: return VK_SHIFT;
    case 0xFFE3: case 0xFFE4: return VK_CONTROL;
    case 0xFFE9: case 0xFFEA: case 0xFFE7: case 0xFFE8: case 0xFE03: return VK_MENU;  // Alt, Meta, AltGr
    default: break;
  }
  // The function-key keysyms are consecutive, so F1 to F12 follow by offset: keysym 0xFFC0 gives
  // VK_F1 + 2 = 0x72.
  if (keysym >= 0xFFBE && keysym <= 0xFFC9) return VK_F1 + int(keysym - 0xFFBE);
  return VK_OTHER;
}

bool ClickTracker::press(int button, uint32_t t, int x, int y) {
  // `t - time_` is unsigned, so a server time that wrapped between the presses still gives a small
  // difference. Twice each offset is compared to SQUARE, so each axis allows at most 2 pixels
  // either way: dx = 2 passes (4 <= 4), dx = 3 fails (6 > 4).
  bool isDouble = armed_ && button == button_ && t - time_ <= TIME_MS && std::abs(x - x_) * 2 <= SQUARE &&
                  std::abs(y - y_) * 2 <= SQUARE;
  // The press after a double click starts a new pair.
  armed_ = !isDouble;
  // The press is stored even when it completed a double click, so a third press is timed against
  // it but cannot pair with it, because armed_ is now false.
  button_ = button;
  time_ = t;
  x_ = x;
  y_ = y;
  return isDouble;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; false on a broken escape or an encoded NUL.
bool percentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // An escape needs two characters after the '%'. A shorter one fails the whole decode instead
    // of keeping a literal '%'.
    if (i + 2 >= in.size()) return false;
    int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
    // hi * 16 + lo builds the byte, so "%2F" gives 47, a '/'. "%00" is refused, so a decoded path
    // never holds an embedded NUL.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    out->push_back(char(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

std::vector<std::string> pathsFromUriList(std::string_view text, std::string_view hostName) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still handled, and the emptied text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || line.substr(0, 7) != "file://") continue;
    line.remove_prefix(7);
    size_t slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view host = line.substr(0, slash);
    // The host may be empty, "localhost" or the caller's own host name. The path keeps its leading
    // slash, and a line whose escape is broken is dropped on its own.
    if (!host.empty() && host != "localhost" && host != hostName) continue;
    std::string path;
    if (percentDecode(line.substr(slash), &path)) paths.push_back(std::move(path));
  }
  return paths;
}

void cursorPlanes(const uint8_t* pixels, int stride, int width, int height, std::vector<uint8_t>* shape,
                  std::vector<uint8_t>* white) {
  // Rows are padded to whole bytes: a width of 10 gives 2 bytes per row, and the last 6 bits of
  // each row stay 0.
  size_t rowBytes = size_t(width + 7) / 8;
  shape->assign(rowBytes * size_t(height), 0);
  white->assign(rowBytes * size_t(height), 0);
  for (int y = 0; y < height; y++) {
    const uint8_t* p = pixels + size_t(y) * size_t(stride);
    for (int x = 0; x < width; x++, p += 4) {
      uint8_t bit = uint8_t(1u << (x & 7));
      size_t at = size_t(y) * rowBytes + size_t(x) / 8;
      // Only blue (p[0]) and red (p[2]) are tested; green and alpha are ignored.
      if (p[0] || p[2]) (*shape)[at] |= bit;
      if (p[2]) (*white)[at] |= bit;
    }
  }
}

}  // namespace velta::platform
