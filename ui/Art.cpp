/*
 * Paints the splash picture and the program icon with QPainter. SplashArt works from back to
 * front, from sky, grid and curve through the texts to the leads and the module, so later layers
 * cover earlier ones. DrawLead and DrawModule use its painter and leave their pen, brush and font
 * behind, so a step that follows them must set what it needs. The icon functions form a chain: the
 * QIcon wraps the pixmap, which wraps the image.
 */
#include "ui/Art.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "ui/Branding.h"
#include "ui/Fonts.h"

namespace ui {

namespace {

// One 16-channel module on a DIN rail, seen from the front.
void DrawModule(QPainter& p, const QRectF& r) {
  // Rail behind the module.
  const QRectF rail(r.left() - 60, r.center().y() - 18, r.width() + 120, 36);
  QLinearGradient railGrad(rail.topLeft(), rail.bottomLeft());
  railGrad.setColorAt(0, QColor(190, 196, 204));
  railGrad.setColorAt(0.5, QColor(235, 238, 242));
  railGrad.setColorAt(1, QColor(150, 156, 166));
  p.setPen(Qt::NoPen);
  p.setBrush(railGrad);
  // Painted before the housing, which hides the middle; only the 60 units on either side stay
  // visible.
  p.drawRect(rail);

  // Shadow and housing.
  p.setBrush(QColor(0, 0, 0, 70));
  p.drawRoundedRect(r.translated(8, 10), 14, 14);
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  body.setColorAt(0, QColor(246, 247, 249));
  body.setColorAt(1, QColor(206, 211, 218));
  p.setBrush(body);
  p.setPen(QPen(QColor(120, 128, 140), 2));
  p.drawRoundedRect(r, 14, 14);

  // Terminal blocks, 8 screws each along the top and the bottom.
  const double blockH = 58;
  for (int row = 0; row < 2; ++row) {
    // The rows sit 14 inside the top and bottom edges. For the splash module (y 290 to 590) they
    // span 304 to 362 and 518 to 576.
    const QRectF block(r.left() + 18, row == 0 ? r.top() + 14 : r.bottom() - 14 - blockH,
                       r.width() - 36, blockH);
    p.setPen(QPen(QColor(20, 90, 40), 1.5));
    p.setBrush(QColor(40, 150, 70));
    p.drawRoundedRect(block, 6, 6);
    const double step = block.width() / 8.0;
    for (int i = 0; i < 8; ++i) {
      // Half a step centres each screw in its eighth: a block 464 wide has steps of 58, so the
      // first centre lies 29 from its left edge.
      const QPointF c(block.left() + step * (i + 0.5), block.center().y());
      // The gradient's centre is shifted up and left of the screw, which puts the highlight there.
      QRadialGradient screw(c - QPointF(4, 4), 16);
      screw.setColorAt(0, QColor(250, 250, 250));
      screw.setColorAt(1, QColor(140, 145, 150));
      p.setBrush(screw);
      p.setPen(QPen(QColor(80, 85, 90), 1.2));
      p.drawEllipse(c, 15, 15);
      p.drawLine(c + QPointF(-9, 0), c + QPointF(9, 0));
    }
  }

  // Front plate with the name and the channel lamps.
  const QRectF plate(r.left() + 30, r.top() + 92, r.width() - 60, r.height() - 184);
  QLinearGradient plateGrad(plate.topLeft(), plate.bottomLeft());
  plateGrad.setColorAt(0, QColor(32, 58, 110));
  plateGrad.setColorAt(1, QColor(18, 34, 72));
  p.setBrush(plateGrad);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(plate, 8, 8);

  p.setPen(Qt::white);
  p.setFont(UiFont(20, true));
  p.drawText(plate.adjusted(18, 10, -18, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("QV64K/P/M"));
  p.setFont(UiFont(10));
  p.setPen(QColor(190, 210, 240));
  p.drawText(plate.adjusted(18, 48, -18, 0), Qt::AlignLeft | Qt::AlignTop,
             QStringLiteral("16 通道温度变送模块  ·  RS-485  Modbus RTU"));

  const double lampTop = plate.bottom() - 30;
  // The 36 is a margin of 18 on both sides. A plate 440 wide gives a step of 25.25, which is also
  // the width of each number's box.
  const double lampStep = (plate.width() - 36) / 16.0;
  p.setFont(UiFont(6.5));
  for (int i = 0; i < 16; ++i) {
    const QPointF c(plate.left() + 18 + lampStep * (i + 0.5), lampTop);
    // Index 3, the lamp numbered 4, is orange and the others are green.
    const QColor on = i == 3 ? QColor(255, 170, 40) : QColor(80, 230, 110);
    QRadialGradient lamp(c, 7);
    lamp.setColorAt(0, on.lighter(150));
    lamp.setColorAt(1, on.darker(130));
    p.setPen(Qt::NoPen);
    p.setBrush(lamp);
    p.drawEllipse(c, 6, 6);
    p.setPen(QColor(170, 190, 225));
    p.drawText(QRectF(c.x() - lampStep / 2, c.y() + 8, lampStep, 16), Qt::AlignCenter,
               QString::number(i + 1));
  }
}

// A thermocouple lead: two wires curving into the picture.
void DrawLead(QPainter& p, QPointF from, QPointF to, QColor a, QColor b) {
  // The wires start 6 apart vertically and end 6 apart horizontally, so they stay separate through
  // the bend.
  for (int k = 0; k < 2; ++k) {
    QPainterPath path(from + QPointF(0, k * 6));
    // The first control point lies towards the target, so the same code serves leads from the left
    // and from the right; the second lies above the end, so the wire arrives from above.
    const double towards = to.x() > from.x() ? 140 : -140;
    path.cubicTo(from + QPointF(towards, 0), to + QPointF(0, -90), to + QPointF(k * 6, 0));
    p.setPen(QPen(k == 0 ? a : b, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }
}

}  // namespace

QPixmap SplashArt() {
  QPixmap pix(kSplashArtWidth, kSplashArtHeight);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient sky(0, 0, 0, kSplashArtHeight);
  sky.setColorAt(0, QColor(12, 40, 96));
  sky.setColorAt(0.6, QColor(28, 84, 160));
  sky.setColorAt(1, QColor(196, 220, 246));
  // A new pixmap has undefined content, so this fill must cover all of it before anything
  // translucent is drawn.
  p.fillRect(pix.rect(), sky);

  // Faint measuring grid.
  p.setPen(QPen(QColor(255, 255, 255, 22), 1));
  for (int x = 0; x < kSplashArtWidth; x += 40) p.drawLine(x, 0, x, kSplashArtHeight);
  for (int y = 0; y < kSplashArtHeight; y += 40) p.drawLine(0, y, kSplashArtWidth, y);

  // A temperature curve across the top.
  QPainterPath curve;
  // The width of 800 is a multiple of 4, so the last point falls exactly on the right edge.
  for (int x = 0; x <= kSplashArtWidth; x += 4) {
    // The two waves add up to at most 64 either way, which keeps y between 132 and 260.
    const double y = 196 - 46 * std::sin(x / 95.0) - 18 * std::sin(x / 31.0 + 1.3);
    // Without moveTo the path would begin with a line from the corner (0, 0).
    if (x == 0) curve.moveTo(x, y);
    else curve.lineTo(x, y);
  }
  p.setPen(QPen(QColor(255, 140, 60, 170), 3));
  p.drawPath(curve);

  // Title.
  p.setPen(Qt::white);
  p.setFont(UiFont(30, true));
  p.drawText(QRect(48, 36, 720, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QV64K/P/M"));
  p.setFont(UiFont(20));
  p.drawText(QRect(48, 96, 720, 40), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("温度变送模块调试软件"));
  p.setFont(UiFont(11));
  p.setPen(QColor(200, 220, 250));
  p.drawText(QRect(50, 138, 720, 26), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("热电偶 K J R S T E B N  ·  PT100 / PT1000  ·  NTC  ·  ±100mV"));

  const QRectF module(150, 290, 500, 300);
  // The leads start outside the picture, at x -10 and 810, and end at y 320, below the module's
  // top edge at 290. Drawing the module afterwards hides their ends.
  DrawLead(p, QPointF(-10, 250), QPointF(212, 320), QColor(220, 40, 40), QColor(40, 80, 220));
  DrawLead(p, QPointF(810, 262), QPointF(586, 320), QColor(230, 200, 40), QColor(220, 40, 40));
  DrawModule(p, module);

  // Maker, bottom right.
  p.setFont(UiFont(14, true));
  p.setPen(QColor(20, 40, 80));
  p.drawText(QRect(400, 590, 380, 40), Qt::AlignRight | Qt::AlignVCenter, branding::kMakerName);
  // Ends the painting before pix is returned; the painter's own destructor would run only after
  // that.
  p.end();
  return pix;
}

QImage ProgramIconImage(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new image is uninitialised too; clearing it leaves the corners outside the rounded tile
  // transparent.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 24-unit grid, scaled to the size asked for.
  p.scale(size / 24.0, size / 24.0);
  // Blue tile, white thermometer with a red bulb.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(28, 84, 160));
  p.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 4, 4);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(9.5, 3, 5, 14), 2.5, 2.5);
  p.drawEllipse(QPointF(12, 17.5), 4.5, 4.5);
  p.setBrush(QColor(220, 40, 40));
  p.drawRect(QRectF(11, 8, 2, 9));
  // Radius 3 inside the white 4.5 leaves a rim of 1.5 grid units around the red bulb.
  p.drawEllipse(QPointF(12, 17.5), 3, 3);
  p.setPen(QPen(Qt::white, 1));
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(16, 5.5 + i * 3), QPointF(18.5, 5.5 + i * 3));
  p.end();
  return img;
}

// At kIconSize, 24, the scale is 1 and one grid unit is one pixel.
QPixmap ProgramIconPixmap() { return QPixmap::fromImage(ProgramIconImage(kIconSize)); }

QIcon ProgramIcon() { return QIcon(ProgramIconPixmap()); }

}  // namespace ui
