// What assistive technology reads of the monitor: the tiles, the state line
// and the statistics through Qt's accessibility interface, as a screen
// reader gets them over AT-SPI.
#include <gtest/gtest.h>

#include <QAccessible>

#include "module/ModuleMap.h"
#include "monitor/ElidedLabel.h"
#include "tests/monitor/MonitorRig.h"

namespace {

using monitortest::waitFor;

QString Read(QWidget* w, QAccessible::Text t) {
  QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
  return a ? a->text(t) : QStringLiteral("<no accessible interface>");
}

class MonitorAccessible : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override { SetUpRig(); }
  void TearDown() override { TearDownRig(); }
  QString name(const QString& objectName) const {
    return Read(find<QWidget>(objectName.toUtf8().constData()), QAccessible::Name);
  }
};

// Requests the module heard and replies it sent, from its log.
std::pair<int, int> Exchanges(const sim::BackgroundModule& m) {
  int rx = 0, tx = 0;
  for (const std::string& line : m.log()) {
    rx += line.find(" RX ") != std::string::npos;
    tx += line.find(" TX ") != std::string::npos;
  }
  return {rx, tx};
}

TEST_F(MonitorAccessible, TilesStateAndStatisticsReadAsTheModuleAnswered) {
  constexpr int kOpen = 4, kOff = 6;  // CH5 open sensor, CH7 switched off
  constexpr int kBath = 235;          // every channel in a 23.5 °C bath, each with its own offset
  sim::BackgroundModule::Config c;
  c.module.trueTenths = kBath;
  for (int ch = 0; ch < 16; ++ch) c.settings.channels[static_cast<size_t>(ch)].offset = static_cast<int16_t>(3 * ch - 20);
  c.settings.channels[kOff].enable = 0;
  c.module.openSensors.set(kOpen);
  startModule(c);
  openWindow();
  connectAt(9600, 1, /*60 s*/ 4);  // one cycle at once, then quiet
  ASSERT_TRUE(waitCycles(1));
  ASSERT_TRUE(waitFor([&] { return w->linkState() == monitor::LinkState::Polling; }));
  w->refreshNow();

  const auto served = monitortest::servedTemperatures(*module);
  ASSERT_EQ(served.size(), 1u);
  for (int ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE(ch + 1);
    const QString value = name(QStringLiteral("tileValue%1").arg(ch + 1));
    if (ch == kOpen) {
      EXPECT_EQ(value, QStringLiteral("错误"));
    } else if (ch == kOff) {
      EXPECT_EQ(value, QStringLiteral("关闭"));
    } else {
      const int tenths = kBath + 3 * ch - 20;
      ASSERT_EQ(served[0][static_cast<size_t>(ch)], tenths);
      EXPECT_EQ(value, QString::fromStdString(module::tenthsText(static_cast<int16_t>(tenths))) + QStringLiteral(" °C"));
      EXPECT_EQ(name(QStringLiteral("tileMinMax%1").arg(ch + 1)),
                QStringLiteral("最低 %1  最高 %1").arg(QString::fromStdString(module::tenthsText(static_cast<int16_t>(tenths)))));
    }
    EXPECT_EQ(name(QStringLiteral("tileTitle%1").arg(ch + 1)), QStringLiteral("CH%1  PT100").arg(ch + 1));
  }
  EXPECT_EQ(name("linkState"), QStringLiteral("正在轮询"));

  // The period is 60 s: nothing more goes over the line while this reads.
  const auto [rx, tx] = Exchanges(*module);
  ASSERT_GT(tx, 1);
  const QString stats = name("stats");
  EXPECT_TRUE(stats.startsWith(QStringLiteral("已连接 00:00:"))) << stats.toStdString();
  EXPECT_TRUE(stats.contains(QStringLiteral("请求 %1  应答 %2  超时 0").arg(rx).arg(tx))) << stats.toStdString();
  EXPECT_EQ(stats, text("stats"));  // the whole text, however much of it is shown

  click("disconnect");
  ASSERT_TRUE(waitFor([&] { return w->linkState() == monitor::LinkState::Closed; }));
  ASSERT_TRUE(waitFor([&] { return name("linkState") == QStringLiteral("未连接"); }));
}

// The line's fields and the trend's boxes are labelled by the texts beside them.
TEST_F(MonitorAccessible, FieldsAreNamedByTheirLabels) {
  openWindow();
  const std::pair<const char*, const char*> cases[] = {
      {"port", "串口"},        {"baud", "波特率"},       {"parity", "校验"},
      {"stopBits", "停止位"},  {"station", "站地址"},    {"stations", "站点"},
      {"period", "周期"},      {"trendWindow", "时间窗口"}, {"compareStation", "对比"},
  };
  for (const auto& [object, label] : cases) {
    SCOPED_TRACE(object);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(find<QWidget>(object));
    ASSERT_NE(a, nullptr);
    QStringList labels;  // what a screen reader reads as the field's "labelled by"
    for (const auto& [other, relation] : a->relations(QAccessible::Label)) labels << other->text(QAccessible::Name);
    // (a field in the connection box is labelled by the box's title as well)
    EXPECT_TRUE(labels.contains(QString::fromUtf8(label))) << labels.join(" | ").toStdString();
  }
}

// The chart is drawn: its name and its "no data yet" are told in words.
TEST_F(MonitorAccessible, ChartSaysWhenItHasNoDataYet) {
  openWindow();
  QWidget* chart = find<QWidget>("trendChart");
  EXPECT_EQ(Read(chart, QAccessible::Name), QStringLiteral("趋势图"));
  EXPECT_EQ(Read(chart, QAccessible::Description), QStringLiteral("暂无数据"));

  startModule();
  connectAt(9600, 1, /*60 s*/ 4);
  ASSERT_TRUE(waitCycles(1));
  w->refreshNow();
  ASSERT_TRUE(waitFor([&] { return Read(chart, QAccessible::Description).isEmpty(); }));
  EXPECT_EQ(Read(chart, QAccessible::Name), QStringLiteral("趋势图"));
}

// A label cut short is named by its whole text and described by what it
// shows; one shown whole is described by its tip, as any widget.
TEST(MonitorElidedLabel, NamesTheWholeTextAndDescribesWhatIsShown) {
  QWidget holder;  // a child is resized at once, a window when the platform says so
  holder.resize(2100, 40);
  auto& l = *new monitor::ElidedLabel(&holder);
  const QString whole = QStringLiteral("已连接 00:01:02  断线 0 次   请求 812  应答 812  超时 0  CRC错误 0  异常 0");
  l.setFullText(whole);
  l.setExtraTip(QStringLiteral("说明"));
  l.resize(2000, 30);
  holder.show();
  ASSERT_EQ(l.shownText(), whole);
  EXPECT_EQ(Read(&l, QAccessible::Name), whole);
  EXPECT_EQ(Read(&l, QAccessible::Description), QStringLiteral("说明"));

  l.resize(90, 30);
  ASSERT_NE(l.shownText(), whole);
  ASSERT_TRUE(l.shownText().endsWith(QStringLiteral("…")));
  EXPECT_EQ(Read(&l, QAccessible::Name), whole);
  EXPECT_EQ(Read(&l, QAccessible::Description), l.shownText());

  const QString next = QStringLiteral("串口断开，每秒重试: 无法打开 COM3");
  l.setFullText(next);
  EXPECT_EQ(Read(&l, QAccessible::Name), next);
  EXPECT_EQ(Read(&l, QAccessible::Description), l.shownText());
  l.resize(2000, 30);
  EXPECT_EQ(Read(&l, QAccessible::Description), QStringLiteral("说明"));
}

}  // namespace
