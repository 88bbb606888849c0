#pragma once
#include <span>

namespace ui {

constexpr int kTwipsPerPixel = 15;
constexpr int TwipsToPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

enum class Kind { Label, Frame, DropList, DropCombo, Button, TextBox, Monitor };

enum LayoutFlag : unsigned {
  kNone = 0,
  kHighlight = 1u << 0,  // frame caption in the highlight colour
  kHidden = 1u << 1,     // created hidden
  kPureBlue = 1u << 2,   // text colour RGB(0, 0, 255)
  kOnTop = 1u << 3,      // lies over the edge of another control and is drawn above it
};

// One control of a window: positions and sizes in twips, relative to the
// client area or to the frame named in `parent` (nullptr: the window).
// `entries` separates list entries with '|'.
struct ControlSpec {
  const char* name;
  Kind kind;
  const char* parent;
  int left, top, width, height;
  double points;
  bool bold;
  const char* text;
  const char* entries;
  const char* tooltip;
  unsigned flags;
};

// The main window: client area and controls in creation order (parents first;
// later ones lie above earlier ones).
constexpr int kMainClientWidthTwips = 9765;
constexpr int kMainClientHeightTwips = 9075;
constexpr double kMainFontPoints = 14.25;
std::span<const ControlSpec> MainLayout();

// The splash window.
constexpr int kSplashClientWidthTwips = 12015;
constexpr int kSplashClientHeightTwips = 10680;
std::span<const ControlSpec> SplashLayout();

}  // namespace ui
