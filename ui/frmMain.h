#pragma once
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "autodetect/AutoFind.h"
#include "platform/Controls.h"
#include "platform/WindowTimer.h"
#include "protocol/RequestCycle.h"
#include "serial/cComm.h"
#include "ui/Services.h"
#include "ui/Widgets.h"

class QComboBox;

namespace ui {

// Position stored under "ComPort" or "Baudrate": plain decimal digits only;
// anything else counts as absent.
std::optional<int> ParseStoredPosition(const QString& text);

// The working window: port panel, parameter groups, monitor. Its controls are
// reached by name through platform::Controls.
class frmMain : public QWidget, public platform::Controls, private autodetect::AutoFindHost {
  Q_OBJECT
 public:
  explicit frmMain(Services& services, QWidget* parent = nullptr);
  ~frmMain() override;

  // Loading and unloading; each runs once.
  void Form_Load();
  void Form_Unload();
  bool isLoaded() const { return loaded_; }

  void SetButtonState();
  void cmdOpenPort_Click();
  void cmdClosePort_Click();
  void Command23_Click();

  // platform::Controls
  QString text(std::string_view name) const override;
  void setText(std::string_view name, const QString& text) override;
  void appendText(std::string_view name, const QString& text) override;
  int listIndex(std::string_view name) const override;
  void setListIndex(std::string_view name, int index) override;
  int listCount(std::string_view name) const override;
  QString listItem(std::string_view name, int index) const override;
  bool isEnabled(std::string_view name) const override;
  void setEnabled(std::string_view name, bool enabled) override;

  QWidget* control(std::string_view name) const;
  template <class T>
  T* control(std::string_view name) const { return qobject_cast<T*>(control(name)); }

  bool AllowMonitor() const { return cycle_ ? cycle_->AllowMonitor : AllowMonitor_; }
  cComm* oComm() const { return oComm_.get(); }
  protocol::RequestCycle* cycle() const { return cycle_.get(); }
  autodetect::AutoFindFrontEnd* autoFind() const { return autoFind_.get(); }
  platform::WindowTimer& timerPCComm() const { return *timerPCComm_; }
  platform::WindowTimer& Timer1() const { return *Timer1_; }

 signals:
  void unloaded();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // AutoFindHost
  void AppendMonitor(const QString& text) override;
  void SetRequestKind(int32_t kind) override;

  void WireEvents();
  // Makes a drop-down combo's choice what its text names (shown in the
  // entry's own spelling), or no choice when the text names no entry.
  void CommitTypedEntry(QComboBox* c);
  void CommitTypedEntries();
  std::optional<int> StoredPosition(const QString& key);
  // One monitor line per device that exists but may not be opened by this
  // user, unless it is among the first `count` listed ports.
  void ReportDeniedPorts(const std::vector<int32_t>& ports, int32_t count);

  Services& svc_;
  ControlMap controls_;
  std::unique_ptr<platform::WindowTimer> timerPCComm_;
  std::unique_ptr<platform::WindowTimer> Timer1_;
  std::unique_ptr<platform::WindowTimer> autoFindTimer_;
  std::unique_ptr<autodetect::AutoFindFrontEnd> autoFind_;
  std::unique_ptr<cComm> oComm_;
  std::unique_ptr<protocol::RequestCycle> cycle_;
  bool AllowMonitor_ = false;
  bool loaded_ = false;
  bool unloaded_ = false;
};

}  // namespace ui
