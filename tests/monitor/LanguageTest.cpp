// The monitor in Chinese and in English: started in either, every text of
// the window, its dialog and the Qt dialogs it opens is in that language;
// switched at run time, every text is said again, those made from the
// line's state and the user's actions too; the choice is kept.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTranslator>
#include <map>

#include "module/ModuleMap.h"
#include "monitor/CalibrateDialog.h"
#include "monitor/FileDialog.h"
#include "monitor/Language.h"
#include "platform/Seams.h"
#include "tests/monitor/MonitorRig.h"
#include "tests/monitor/ShownTexts.h"

namespace {

using monitor::Language;
using monitortest::foreignTexts;
using monitortest::listed;
using monitortest::shownTexts;
using monitortest::ShownText;
using monitortest::waitFor;

// The language menu names itself and each language in both on purpose.
const QStringList kBilingual = {QStringLiteral("languageMenu")};
// File names and folders in a file dialog are the disk's, not the program's.
const QStringList kDiskNames = {QStringLiteral("lookInCombo"), QStringLiteral("sidebar")};

// Names that stay as they are in Chinese: sensor types, file types, the group a port needs,
// the schemes of a typed network port and the program whose file format is named.
QStringList Identifiers() {
  QStringList ids = {QStringLiteral("PNG"),   QStringLiteral("CSV"), QStringLiteral("dialout"), QStringLiteral("mbtcp"),
                     QStringLiteral("tcp"),   QStringLiteral("Modbus"), QStringLiteral("TCP"), QStringLiteral("qv64k"),
                     QStringLiteral("cli")};
  for (const module::SensorType& t : module::sensorTypes())
    for (const QString& w : QString::fromUtf8(t.name.data(), static_cast<qsizetype>(t.name.size()))
                                .split(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]+")), Qt::SkipEmptyParts))
      ids << w;
  return ids;
}

class MonitorLanguage : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override { SetUpRig(); }
  void TearDown() override { TearDownRig(); }

  void startIn(Language l) { store.save("qv64k", "Monitor", "Language", monitor::languageKey(l)); }
  // Qt tells widgets of a new translation through posted events.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  void choose(Language l) {
    auto* a = w->findChild<QAction*>(l == Language::English ? "languageEnglish" : "languageChinese");
    ASSERT_NE(a, nullptr);
    a->trigger();
    settle();
  }
  monitor::CalibrateDialog* calibrateDialog() const { return w->findChild<monitor::CalibrateDialog*>("calibrateDialog"); }
  // The window and the calibration dialog when open.
  std::vector<ShownText> everything() const {
    std::vector<ShownText> all = shownTexts(w.get(), kBilingual);
    if (auto* d = calibrateDialog()) {
      const auto more = shownTexts(d);
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }
  void expectIn(Language l, const std::vector<ShownText>& texts) {
    ASSERT_GT(texts.size(), 20u) << "the walk found too little to judge";
    const auto foreign = foreignTexts(texts, l, Identifiers());
    EXPECT_TRUE(foreign.empty()) << listed(foreign).toStdString();
  }
  QString tab(int i) const { return w->findChild<QTabWidget*>("tabs")->tabText(i); }
  // Connected to the module (a cycle a minute), its configuration read and "校准" open.
  void connectReadAndOpenCalibration() {
    startModule();
    openWindow();
    settle();
    connectAt(9600, 1, /*60 s*/ 4);
    ASSERT_TRUE(waitCycles(1));
    ASSERT_TRUE(waitFor([&] { return w->linkState() == monitor::LinkState::Polling; }));
    click("readAll");
    ASSERT_TRUE(waitFor([&] { return w->configEdit().hasRead(); }));
    click("calibrate");
    ASSERT_NE(calibrateDialog(), nullptr);
    w->refreshNow();
  }
};

TEST_F(MonitorLanguage, StartedInEnglishNoTextIsChinese) {
  startIn(Language::English);
  connectReadAndOpenCalibration();
  EXPECT_EQ(w->language(), Language::English);
  expectIn(Language::English, everything());
  EXPECT_EQ(w->windowTitle(), QStringLiteral("QV64K/P/M Live Monitor"));
  EXPECT_EQ(tab(0), QStringLiteral("Live"));
  EXPECT_EQ(text("linkState"), QStringLiteral("Polling"));
  EXPECT_EQ(text("configStatus"), QStringLiteral("Whole configuration read"));
  EXPECT_TRUE(text("stats").startsWith(QStringLiteral("Connected 00:00:"))) << text("stats").toStdString();
  EXPECT_EQ(calibrateDialog()->windowTitle(), QStringLiteral("Calibration — station 1"));
}

TEST_F(MonitorLanguage, StartedInChineseNoWordIsEnglish) {
  connectReadAndOpenCalibration();
  EXPECT_EQ(w->language(), Language::Chinese);
  expectIn(Language::Chinese, everything());
  EXPECT_EQ(tab(0), QStringLiteral("实时"));
  EXPECT_EQ(text("configStatus"), QStringLiteral("已读取全部配置"));
}

// Every text, those the line and the user's actions made included, in the
// other language without a restart; and back to the same texts as before.
TEST_F(MonitorLanguage, SwitchingSaysEveryTextAgainAndIsKept) {
  connectReadAndOpenCalibration();
  // What changes by itself (the clock, the rate) is left out of the comparison.
  auto steady = [&] {
    std::map<QString, QString> m;
    for (const ShownText& t : everything())
      if (!t.where.contains(QStringLiteral("stats"))) m[t.where] = t.text;
    return m;
  };
  const auto chinese = steady();

  choose(Language::English);
  EXPECT_EQ(w->language(), Language::English);
  expectIn(Language::English, everything());
  EXPECT_EQ(tab(2), QStringLiteral("Overview"));
  EXPECT_EQ(text("linkState"), QStringLiteral("Polling"));
  EXPECT_EQ(text("configStatus"), QStringLiteral("Whole configuration read"));
  EXPECT_TRUE(text("stats").startsWith(QStringLiteral("Connected "))) << text("stats").toStdString();
  EXPECT_EQ(text("header").left(6), QStringLiteral("Model "));
  EXPECT_EQ(calibrateDialog()->windowTitle(), QStringLiteral("Calibration — station 1"));
  EXPECT_EQ(store.get("qv64k", "Monitor", "Language", QString()), QStringLiteral("en"));

  choose(Language::Chinese);
  expectIn(Language::Chinese, everything());
  EXPECT_EQ(steady(), chinese);
  EXPECT_EQ(store.get("qv64k", "Monitor", "Language", QString()), QStringLiteral("zh"));

  // The next start is in the language last chosen.
  choose(Language::English);
  w.reset();
  openWindow();
  settle();
  EXPECT_EQ(w->language(), Language::English);
  EXPECT_EQ(tab(1), QStringLiteral("Configuration"));
  EXPECT_TRUE(w->findChild<QAction*>("languageEnglish")->isChecked());
}

// A loaded file that cannot be read: the file dialog asked for it and the
// box that says so, as the program shows them, in each language.
class QtDialogs : public MonitorLanguage, public ::testing::WithParamInterface<Language> {};

TEST_P(QtDialogs, FollowTheLanguage) {
  const Language l = GetParam();
  const bool english = l == Language::English;
  startIn(l);
  openWindow();
  settle();
  nextPath = dir.path() + "/missing.json";
  click("loadFile");
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(boxes.shown.size(), 1u);

  const auto& q = asked.front();
  const auto files = monitor::makeFileDialog(q.use, q.title, q.filter, dir.path());
  files->setOption(QFileDialog::DontUseNativeDialog);
  files->show();
  settle();
  EXPECT_EQ(files->windowTitle(), english ? QStringLiteral("Load configuration") : QStringLiteral("载入配置"));
  expectIn(l, shownTexts(files.get(), kDiskNames));
  QStringList buttons;
  for (auto* b : files->findChildren<QPushButton*>()) buttons << monitortest::withoutMnemonic(b->text());
  EXPECT_TRUE(buttons.contains(english ? QStringLiteral("Open") : QStringLiteral("打开"))) << buttons.join('|').toStdString();

  const auto& said = boxes.shown.front();
  const auto box = platform::QtMessageBoxes::make(said.text, said.title, said.icon);
  box->show();
  settle();
  EXPECT_TRUE(said.text.startsWith(english ? QStringLiteral("Cannot load the configuration") : QStringLiteral("无法载入配置")))
      << said.text.toStdString();
  const auto boxTexts = shownTexts(box.get());
  const auto foreign = foreignTexts(boxTexts, l, Identifiers());
  EXPECT_TRUE(foreign.empty()) << listed(foreign).toStdString();
  ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
  EXPECT_EQ(monitortest::withoutMnemonic(box->button(QMessageBox::Ok)->text()), english ? QStringLiteral("OK") : QStringLiteral("确定"));
}

INSTANTIATE_TEST_SUITE_P(Languages, QtDialogs, ::testing::Values(Language::Chinese, Language::English),
                         [](const auto& info) { return info.param == Language::English ? "English" : "Chinese"; });

// The committed translation is whole: every message has its English, with
// the same placeholders and no Chinese left; and the program carries it.
TEST(MonitorTranslation, EveryMessageHasItsEnglish) {
  QFile f(QStringLiteral(QV64K_SOURCE_DIR "/monitor/translations/qv64k-monitor_en.ts"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString ts = QString::fromUtf8(f.readAll());
  static const QRegularExpression message(QStringLiteral("<message>(.*?)</message>"),
                                          QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
  int n = 0;
  for (auto it = message.globalMatch(ts); it.hasNext(); ++n) {
    const QString m = it.next().captured(1);
    const QString source = QRegularExpression(QStringLiteral("<source>(.*?)</source>"),
                                              QRegularExpression::DotMatchesEverythingOption)
                               .match(m)
                               .captured(1);
    SCOPED_TRACE(source.toStdString());
    const auto tr = QRegularExpression(QStringLiteral("<translation( type=\"[a-z]+\")?>(.*?)</translation>"),
                                       QRegularExpression::DotMatchesEverythingOption)
                        .match(m);
    ASSERT_TRUE(tr.hasMatch());
    EXPECT_TRUE(tr.captured(1).isEmpty()) << "marked" << tr.captured(1).toStdString();
    const QString english = tr.captured(2);
    EXPECT_FALSE(english.trimmed().isEmpty());
    EXPECT_FALSE(monitortest::hasChinese(english)) << english.toStdString();
    QStringList want, got;
    for (auto p = placeholder.globalMatch(source); p.hasNext();) want << p.next().captured();
    for (auto p = placeholder.globalMatch(english); p.hasNext();) got << p.next().captured();
    want.sort();
    got.sort();
    EXPECT_EQ(got, want) << english.toStdString();
  }
  EXPECT_GT(n, 100);

  QTranslator embedded;
  ASSERT_TRUE(embedded.load(QStringLiteral(":/i18n/qv64k-monitor_en.qm")));
  EXPECT_EQ(embedded.translate("monitor::MonitorWindow", "实时"), QStringLiteral("Live"));
}

}  // namespace
