/*
 * Checks the loaded main window against its layout table and fixed pixel values, then the
 * program's drawn pictures. The window tests get a freshly loaded window from LayoutTest and look
 * at it in two ways: through widget properties, and through grabbed images whose pixels are
 * counted by colour. The Art tests need no window and sample pixels of the splash picture and the
 * icon directly.
 */
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRawFont>

#include "UiFixture.h"
#include "ui/Art.h"
#include "ui/Branding.h"
#include "ui/MainLayout.h"
#include "ui/Widgets.h"

namespace uitest {
namespace {

struct LayoutTest : UiFixture {
  // The comma expression sets the usable ports first, because StartMain lists them while loading.
  // The base fixture is already built when this member is initialised.
  ui::frmMain& w = (serial.usable = {1, 3}, StartMain());
};

TEST_F(LayoutTest, WindowIsFixedWithOnlyCloseAndMenuAndTheCaption) {
  EXPECT_EQ(w.size(), QSize(651, 605));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  const Qt::WindowFlags f = w.windowFlags();
  EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w.windowTitle(), "QV64K/P/M 热电偶型 调试软件 www.qv64k.example V1.1");
  EXPECT_TRUE(w.windowTitle().contains(branding::kMakerAddress));
  EXPECT_TRUE(w.windowIcon().availableSizes().contains(QSize(24, 24)));
}

// One expected position, in pixels from the top left corner of the parent, not of the window.
struct GeometryCase {
  const char* name;
  const char* parent;  // object name of the parent widget
  QRect pixels;
};

TEST_F(LayoutTest, ControlsSitAtTheirTwipPositions) {
  // Command1 starts at x 280 in a Frame1 that is 254 wide, so it lies wholly outside the part of
  // the frame that can be seen.
  const GeometryCase cases[] = {
      {"Label5", "frmMain", {15, 8, 608, 41}},
      {"Frame1", "frmMain", {16, 56, 254, 73}},
      {"ComboPort", "Frame1", {8, 16, 65, 20}},
      {"cmdOpenPort", "Frame1", {96, 39, 39, 23}},
      {"Command1", "Frame1", {280, 15, 89, 49}},
      {"Slaveaddr", "Frame15", {7, 21, 49, 25}},
      {"Command13", "Frame8", {112, 0, 73, 19}},
      {"Array_type_CH1", "Frame4", {66, 24, 81, 22}},
      {"Command12", "frmMain", {560, 136, 73, 19}},
      {"txtMonitor", "frmMain", {15, 488, 622, 107}},
      {"Command23", "frmMain", {560, 480, 55, 22}},
  };
  for (const GeometryCase& c : cases) {
    QWidget* ctl = w.control(c.name);
    ASSERT_NE(ctl, nullptr) << c.name;
    EXPECT_EQ(ctl->objectName(), c.name);
    EXPECT_EQ(ctl->geometry(), c.pixels) << c.name;
    EXPECT_EQ(ctl->parentWidget()->objectName(), c.parent) << c.name;
  }
}

TEST_F(LayoutTest, EveryTableRowIsAControlOfItsKindFontAndTooltip) {
  int rows = 0;
  for (const ui::ControlSpec& s : ui::MainLayout()) {
    ++rows;
    QWidget* ctl = w.findChild<QWidget*>(s.name);
    ASSERT_NE(ctl, nullptr) << s.name;
    // The lookup by object name and the window's own lookup must lead to the same widget.
    EXPECT_EQ(ctl, w.control(s.name));
    EXPECT_DOUBLE_EQ(ctl->font().pointSizeF(), s.points) << s.name;
    EXPECT_EQ(ctl->font().bold(), s.bold) << s.name;
    EXPECT_EQ(ctl->toolTip(), s.tooltip ? QString::fromUtf8(s.tooltip) : QString()) << s.name;
    // isHidden gives the widget's own state, whereas isVisible would also depend on its parents
    // being shown.
    EXPECT_EQ(ctl->isHidden(), (s.flags & ui::kHidden) != 0) << s.name;
    switch (s.kind) {
      case ui::Kind::TextBox:
        ASSERT_TRUE(qobject_cast<QLineEdit*>(ctl)) << s.name;
        EXPECT_EQ(qobject_cast<QLineEdit*>(ctl)->alignment(), Qt::AlignCenter) << s.name;
        break;
      case ui::Kind::DropList:
      case ui::Kind::DropCombo:
        ASSERT_TRUE(qobject_cast<QComboBox*>(ctl)) << s.name;
        EXPECT_EQ(qobject_cast<QComboBox*>(ctl)->isEditable(), s.kind == ui::Kind::DropCombo) << s.name;
        break;
      case ui::Kind::Frame:
        ASSERT_TRUE(qobject_cast<QGroupBox*>(ctl)) << s.name;
        break;
      default:
        break;
    }
  }
  // Ties the test to the full table: adding or removing a row means changing this number.
  EXPECT_EQ(rows, 69);
  EXPECT_EQ(w.listCount("Combt"), 12);
  // Positions matter as well as texts, since the chosen speed is stored as its position in the
  // list.
  EXPECT_EQ(w.listItem("Combt", 8), "43000");
  EXPECT_EQ(w.listCount("CHx"), 16);
  EXPECT_EQ(w.listItem("CHx", 15), "CH16");
  EXPECT_EQ(w.listCount("Array_type_CH1"), 15);
  EXPECT_EQ(w.listItem("Array_type_CH1", 10), "+-100mV");
  EXPECT_EQ(w.listItem("bt", 1), "不支持");
  EXPECT_EQ(w.listItem("CH_EN", 1), "开启");
  auto* m = w.control<QPlainTextEdit>("txtMonitor");
  EXPECT_EQ(m->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(LayoutTest, ControlsOverAnEdgeAreDrawnOnTop) {
  // Points inside both the raised button and what it lies over.
  EXPECT_EQ(w.childAt(600, 140), w.control("Command12"));   // over Frame4's top edge
  // Command23 covers y 480 to 501 and the monitor starts at y 488, so y 492 lies in both; childAt
  // returns the topmost.
  EXPECT_EQ(w.childAt(600, 492), w.control("Command23"));   // over the monitor's corner
  QWidget* frame8 = w.control("Frame8");
  // The point is in Frame8's own coordinates, where Command13 covers x 112 to 184 and y 0 to 18.
  EXPECT_EQ(frame8->childAt(150, 5), w.control("Command13"));
}

// Share of pixels in `area` of `img` close to `colour`.
int CountNear(const QImage& img, const QRect& area, QColor colour, int tolerance) {
  // The result is a number of pixels, so the callers' limits depend on the size drawn. QRect's
  // bottom and right are inclusive, hence <=; an empty area gives 0.
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        ++n;
    }
  return n;
}

TEST_F(LayoutTest, HighlightCaptionsAndTheBlueTitleAreDrawnInTheirColours) {
  const QColor highlight = w.palette().color(QPalette::Highlight);
  for (const ui::ControlSpec& s : ui::MainLayout()) {
    if (s.kind != ui::Kind::Frame) continue;
    auto* frame = w.control<ui::CaptionFrame>(s.name);
    ASSERT_NE(frame, nullptr);
    const QImage img = frame->grab().toImage();
    // The caption band is one line of text high, from the top edge over the full width.
    const QRect caption(0, 0, img.width(), QFontMetrics(frame->font()).height());
    // grab() draws child widgets too, so a button in the band, such as Command13 at y 0 of Frame8,
    // is counted with the caption.
    const int hits = CountNear(img, caption, highlight, 40);
    if (s.flags & ui::kHighlight) {
      EXPECT_GT(hits, 10) << s.name;
    } else {
      EXPECT_EQ(hits, 0) << s.name;
    }
  }
  const QImage title = w.control("Label5")->grab().toImage();
  EXPECT_GT(CountNear(title, title.rect(), QColor(0, 0, 255), 30), 50);
  EXPECT_TRUE(w.control("Label5")->font().bold());
}

// Every character of every caption, entry and text is in the font that the
// control really uses, so none is drawn as an empty box.
TEST_F(LayoutTest, TheFontInUseHasGlyphsForAllCaptions) {
  int checked = 0;
  for (const ui::ControlSpec& s : ui::MainLayout()) {
    QWidget* ctl = w.control(s.name);
    QStringList texts;
    // Line breaks have no glyph of their own and would fail the check.
    if (s.text) texts << QString::fromUtf8(s.text).remove('\r').remove('\n');
    if (s.entries) texts << QString::fromUtf8(s.entries).split('|');
    // A raw font is one physical font, so its check below does not accept a glyph that only a
    // fallback font has.
    const QRawFont raw = QRawFont::fromFont(ctl->font());
    ASSERT_TRUE(raw.isValid()) << s.name;
    const QFontMetrics fm(ctl->font());
    // toUcs4 joins surrogate pairs, so each step below is one whole character.
    for (const QString& t : texts)
      for (char32_t ch : t.toUcs4()) {
        if (ch == ' ') continue;
        EXPECT_TRUE(fm.inFontUcs4(ch)) << s.name << " U+" << std::hex << static_cast<uint32_t>(ch) << " in "
                                       << QFontInfo(ctl->font()).family().toStdString();
        EXPECT_TRUE(raw.supportsCharacter(ch)) << s.name;
        ++checked;
      }
  }
  // Guards against passing because the table gave no texts to check.
  EXPECT_GT(checked, 300);
  // QFontInfo describes the font found on the system, not the one asked for, so a missing bold
  // face shows here.
  EXPECT_EQ(QFontInfo(w.control("Label5")->font()).bold(), true);
}

TEST(Art, PicturesHaveTheirSizesAndArePictures) {
  const QImage art = ui::SplashArt().toImage();
  EXPECT_EQ(art.size(), QSize(800, 641));
  const QImage icon = ui::ProgramIconPixmap().toImage();
  EXPECT_EQ(icon.size(), QSize(24, 24));
  // Not a flat fill: many different colours.
  QSet<QRgb> colours;
  // Every seventh pixel each way gives 92 rows of 115 samples, 10580 in all.
  for (int y = 0; y < art.height(); y += 7)
    for (int x = 0; x < art.width(); x += 7) colours.insert(art.pixel(x, y));
  EXPECT_GT(colours.size(), 200);
}

// The installed PNGs come from the same drawing at every size.
TEST(Art, IconDrawsAtTheSizesOfTheDesktopIcons) {
  for (int size : {16, 48, 256}) {
    const QImage icon = ui::ProgramIconImage(size);
    ASSERT_EQ(icon.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << size << ": corner outside the rounded tile";
    // The sample points scale with the icon: at size 16 this is (8, 12), at size 256 it is (128,
    // 192).
    const QRgb centre = icon.pixel(size / 2, size * 3 / 4);  // the red bulb
    EXPECT_GT(qRed(centre), 180) << size;
    EXPECT_LT(qBlue(centre), 100) << size;
    const QRgb tile = icon.pixel(size / 8, size / 2);  // blue tile left of the thermometer
    EXPECT_GT(qBlue(tile), 120) << size;
    EXPECT_LT(qRed(tile), 80) << size;
  }
}

}  // namespace
}  // namespace uitest
