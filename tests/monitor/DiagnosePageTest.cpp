// The "诊断" tab offscreen: the page alone, and the window running the
// doctor on its line against the virtual module over a pty (real time,
// every wait bounded by what it waits for).
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>

#include "monitor/DiagnosePage.h"
#include "monitor/Language.h"
#include "texts/Catalogue.h"
#include "tests/monitor/MonitorRig.h"

namespace {

TEST(DiagnosePageAlone, AsksOnlyWhenConnectedAndShowsTheVerdict) {
  monitor::DiagnosePage page;
  auto* run = page.findChild<QPushButton*>("diagnoseRun");
  auto* seconds = page.findChild<QSpinBox*>("diagnoseSeconds");
  ASSERT_TRUE(run && seconds);
  QSignalSpy asked(&page, &monitor::DiagnosePage::runAsked);
  EXPECT_FALSE(run->isEnabled());
  page.setConnected(true);
  ASSERT_TRUE(run->isEnabled());
  seconds->setValue(7);
  QTest::mouseClick(run, Qt::LeftButton);
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toInt(), 7);
  EXPECT_TRUE(page.running());
  EXPECT_FALSE(run->isEnabled());  // one run at a time

  diagnose::Diagnosis d;
  d.verdict = texts::both("--echo was given but the line echoes nothing: leave it off.");
  d.findings.push_back({diagnose::Severity::Warning, "echo", d.verdict});
  diagnose::StationFigures st;
  st.station = 4;
  st.attempts = 3;
  d.stations.push_back(st);
  page.showDiagnosis(d);
  EXPECT_FALSE(page.running());
  EXPECT_TRUE(run->isEnabled());
  // Chinese by default; the findings said again when the monitor goes English.
  auto* verdict = page.findChild<QLabel*>("diagnoseVerdict");
  auto* details = page.findChild<QPlainTextEdit*>("diagnoseDetails");
  EXPECT_EQ(verdict->text(), QStringLiteral("结论：给出了 --echo，但线路没有回显：请不要使用它。"));
  EXPECT_TRUE(details->toPlainText().contains(QStringLiteral("站号 4：尝试 3 次"))) << details->toPlainText().toStdString();
  {
    monitor::Translations english;
    ASSERT_TRUE(english.use(monitor::Language::English));
    QCoreApplication::sendPostedEvents();  // LanguageChange reaches the widgets as a posted event
    EXPECT_EQ(verdict->text(), QStringLiteral("Verdict: --echo was given but the line echoes nothing: leave it off."));
    EXPECT_TRUE(details->toPlainText().contains("station 4: 3 attempts")) << details->toPlainText().toStdString();
    EXPECT_EQ(run->text(), QStringLiteral("Run the diagnosis"));
  }
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(verdict->text(), QStringLiteral("结论：给出了 --echo，但线路没有回显：请不要使用它。"));
}

class DiagnoseTab : public ::testing::Test, protected monitortest::MonitorRig {
 protected:
  void SetUp() override { SetUpRig(); }
  void TearDown() override { TearDownRig(); }
};

TEST_F(DiagnoseTab, RunsTheDoctorOnTheLineInATabAfterTheOverview) {
  sim::BackgroundModule::Config c;
  c.loop.echo = true;
  startModule(c);
  openWindow();
  auto* tabs = w->findChild<QTabWidget*>();
  ASSERT_TRUE(tabs);
  const int overview = tabs->indexOf(w->overview());
  ASSERT_GE(overview, 0);
  EXPECT_GT(tabs->indexOf(w->diagnosePage()), overview);
  EXPECT_EQ(tabs->tabText(tabs->indexOf(w->diagnosePage())), QStringLiteral("诊断"));
  connectAt(9600, 1, /*60 s*/ 4);
  ASSERT_TRUE(waitCycles(1));
  auto* page = w->diagnosePage();
  find<QSpinBox>("diagnoseSeconds")->setValue(2);
  ASSERT_TRUE(find<QPushButton>("diagnoseRun")->isEnabled());
  click("diagnoseRun");
  ASSERT_TRUE(monitortest::waitFor([&] { return !page->running(); }, 30000));
  const QString verdict = find<QLabel>("diagnoseVerdict")->text();
  EXPECT_TRUE(verdict.startsWith(QStringLiteral("结论：适配器回送每个请求"))) << verdict.toStdString();
  EXPECT_TRUE(find<QPlainTextEdit>("diagnoseDetails")->toPlainText().contains(QStringLiteral("站号 1：")));
  // Polling goes on at once after the run (the next is 60 s away).
  EXPECT_TRUE(waitCycles(2));
}

}  // namespace
