// AppendMonitor on a long session: a real QPlainTextEdit as the monitor,
// appended at the end with a text cursor, as the window does.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "platform/WindowTimer.h"
#include "protocol/RequestCycle.h"
#include "serial/cComm.h"

namespace {

// A port that is always open and swallows every write.
class NullSerialLayer final : public platform::SerialLayer {
 public:
  int sio_open(int) override { return 0; }
  int sio_close(int) override { return 0; }
  int sio_ioctl(int, int, int) override { return 0; }
  int sio_flowctrl(int, int) override { return 0; }
  int sio_DTR(int, int) override { return 0; }
  int sio_RTS(int, int) override { return 0; }
  int sio_getbaud(int) override { return 9600; }
  int sio_read(int, uint8_t*, int) override { return 0; }
  int sio_waitInput(int, int64_t) override { return 0; }  // the port object only reads
  int sio_write(int, const uint8_t*, int len) override { return len; }
  int sio_SetWriteTimeouts(int, int) override { return 0; }
  int sio_GetWriteTimeouts(int, int* t) override {
    if (t) *t = 0;
    return 0;
  }
};

// Drops each box, so an unattended run cannot stop at a dialog.
class NoBoxes final : public platform::MessageBoxes {
 public:
  void show(const QString&, const QString&, platform::MessageIcon) override {}
};

// Only the monitor exists.
class MonitorControls final : public platform::Controls {
 public:
  explicit MonitorControls(QPlainTextEdit& edit) : edit_(edit) {}
  QString text(std::string_view) const override { return edit_.toPlainText(); }
  void setText(std::string_view, const QString& t) override { edit_.setPlainText(t); }
  // textCursor() returns a copy, so moving it to the end and inserting there leaves the widget's
  // own cursor where it was. setTextCursor() hands the copy back, and only then does
  // ensureCursorVisible() scroll to the new text. The text already in the document is not
  // rewritten, unlike in setText().
  void appendText(std::string_view, const QString& t) override {
    QTextCursor c = edit_.textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(t);
    edit_.setTextCursor(c);
    edit_.ensureCursorVisible();
  }
  int listIndex(std::string_view) const override { return -1; }
  void setListIndex(std::string_view, int) override {}
  int listCount(std::string_view) const override { return 0; }
  QString listItem(std::string_view, int) const override { return {}; }
  bool isEnabled(std::string_view) const override { return true; }
  void setEnabled(std::string_view, bool) override {}

 private:
  QPlainTextEdit& edit_;
};

const std::string_view kRequest = "01 03 00 28 00 01";

// Declaration order matters: controls keeps a reference to edit, comm is built from sio and ticks,
// and cycle is built from nearly all the others. Members are destroyed in reverse, so cycle goes
// first and edit last.
struct Session {
  QPlainTextEdit edit;
  MonitorControls controls{edit};
  NoBoxes boxes;
  NullSerialLayer sio;
  platform::SteadyTickSource ticks;
  cComm comm{sio, ticks};
  platform::QtWindowTimer timer1;
  protocol::RequestCycle cycle{controls, boxes, QStringLiteral("qv64k"), comm, timer1};

  explicit Session(int64_t frames) {
    edit.resize(622, 107);
    edit.show();
    edit.setPlainText(QStringLiteral("本软件不支持43000波特率\r\n"));
    comm.OpenComm(1, 9600, 0, 0);
    for (int64_t i = 0; i < frames; ++i) cycle.SendCommand(kRequest);
    QApplication::processEvents();
    edit.viewport()->repaint();  // fonts and first layout outside the timed region
  }
};

// One session per log length, built outside the timed region; its widgets
// must go before the application object does.
std::map<int64_t, std::unique_ptr<Session>>& Sessions() {
  static std::map<int64_t, std::unique_ptr<Session>> sessions;
  return sessions;
}

// For a new length operator[] inserts a null pointer, which is then filled. Later calls with the
// same length get the same session, including the lines that earlier benchmarks added, so a
// session asked for with 0 frames need not be short any more.
Session& SessionWith(int64_t frames) {
  auto& s = Sessions()[frames];
  if (!s) s = std::make_unique<Session>(frames);
  return *s;
}

const QString kLine = QStringLiteral("发送: \r\n01 03 00 28 00 01 04 02");

void BM_AppendMonitor(benchmark::State& state) {
  Session& s = SessionWith(state.range(0));
  // The slowest single append in milliseconds. The library reports a mean, in which one slow
  // append among 5000 would hardly show.
  double worst = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    s.cycle.AppendMonitor(kLine);
    const std::chrono::duration<double, std::milli> dt = std::chrono::steady_clock::now() - t0;
    worst = std::max(worst, dt.count());
  }
  state.counters["worst_ms"] = worst;
  state.counters["blocks"] = s.edit.blockCount();
}
// The iteration count is fixed because each pass lengthens the document; left to the library, the
// final length would depend on the machine's speed.
BENCHMARK(BM_AppendMonitor)->Arg(0)->Arg(10000)->Arg(100000)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Appends with a repaint between them, as the window shows every line.
void BM_AppendMonitorAndPaint(benchmark::State& state) {
  Session& s = SessionWith(state.range(0));
  double worst = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    s.cycle.AppendMonitor(kLine);
    // repaint() paints before it returns, whereas update() would only queue the work and leave it
    // outside the measured time.
    s.edit.viewport()->repaint();
    const std::chrono::duration<double, std::milli> dt = std::chrono::steady_clock::now() - t0;
    worst = std::max(worst, dt.count());
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_AppendMonitorAndPaint)->Arg(0)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// For comparison: replacing the whole text on every line.
void BM_ReplaceWholeText(benchmark::State& state) {
  Session& s = SessionWith(state.range(0));
  // Copies the whole document out and lays it all in again, so the cost of a line grows with the
  // log. MonitorControls ignores the control name.
  for (auto _ : state) s.controls.setText("txtMonitor", s.controls.text("txtMonitor") + kLine + "\r\n");
}
BENCHMARK(BM_ReplaceWholeText)->Arg(0)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so the default must be set
  // before that. A value already in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // QApplication has already taken its own options out of argv and Initialize() takes out the
  // library's, so whatever is left is unknown and ends the run before a session is built.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Sessions().clear();
  return 0;
}
