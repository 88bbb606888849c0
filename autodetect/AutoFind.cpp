/*
 * Runs the window's side of a search for the port and speed at which a module answers. A click
 * builds the probe, retires the engine held so far and starts a new cAutoComm, whose signals come
 * back as direct calls that write to the monitor, select the port and speed found and enable the
 * button again. SetComm must come before the click, or the engine has no port to work with. A
 * retired engine is unhooked at once but deleted later, because it may be the one making the call.
 */
#include "autodetect/AutoFind.h"

#include "autodetect/cAutoComm.h"
#include "codec/Module1.h"

namespace autodetect {

AutoFindFrontEnd::AutoFindFrontEnd(platform::Controls& controls, AutoFindHost& host, platform::EventPump& pump,
                                   platform::WindowTimer& engineTimer, QObject* parent)
    : QObject(parent), controls_(controls), host_(host), pump_(pump), engineTimer_(engineTimer) {}

AutoFindFrontEnd::~AutoFindFrontEnd() {
  Retire();
  PurgeRetired();
}

cAutoComm* AutoFindFrontEnd::oAC() const { return oAC_; }

void AutoFindFrontEnd::SetComm(cComm* comm) { comm_ = comm; }

void AutoFindFrontEnd::CreateIdleEngine() {
  Retire();
  oAC_ = NewEngine();
}

void AutoFindFrontEnd::ReleaseEngine() {
  PurgeRetired();
  Retire();
}

std::vector<uint8_t> AutoFindFrontEnd::BuildProbe() {
  std::vector<uint8_t> probe;
  Module1::GetByteArrForHexString("00 03 00 00 00 05", " ", probe);
  // Makes room for the CRC, which covers only the first six bytes and goes out low byte first, as
  // Modbus RTU orders it.
  probe.resize(probe.size() + 2);
  uint8_t crcL = 0, crcH = 0;
  Module1::GetCRC(probe, 6, crcL, crcH);
  probe[6] = crcL;
  probe[7] = crcH;
  return probe;
}

void AutoFindFrontEnd::Command1_Click() {
  PurgeRetired();
  controls_.setText("CH1", " ");
  controls_.setListIndex("bt", 0);
  controls_.setText("just1", " ");
  controls_.setText("fhGPRSaddr", " ");
  const std::vector<uint8_t> probe = BuildProbe();
  // Stays disabled until oAC_AllOK, as the engine handles pending events during a scan and could
  // let a second click in.
  controls_.setEnabled("Command1", false);
  host_.SetRequestKind(-1);
  Retire();
  oAC_ = NewEngine();
  oAC_->InitComm(comm_, &engineTimer_, probe);
  oAC_->StartAutoDetect();
}

cAutoComm* AutoFindFrontEnd::NewEngine() {
  auto* e = new cAutoComm(pump_, this);
  connect(e, &cAutoComm::StartDetect, this, &AutoFindFrontEnd::oAC_StartDetect, Qt::DirectConnection);
  connect(e, &cAutoComm::EndDetect, this, &AutoFindFrontEnd::oAC_EndDetect, Qt::DirectConnection);
  // The engine reads isContinue right after the emit, so the call must be direct. The lambda adds
  // the engine, whose port and speed the handler needs.
  connect(
      e, &cAutoComm::RecvData, this,
      [this, e](std::vector<uint8_t>& outData, bool& isContinue) { oAC_RecvData(e, outData, isContinue); },
      Qt::DirectConnection);
  connect(e, &cAutoComm::AllOK, this, &AutoFindFrontEnd::oAC_AllOK, Qt::DirectConnection);
  return e;
}

void AutoFindFrontEnd::Retire() {
  if (!oAC_) return;
  cAutoComm* e = oAC_;
  oAC_ = nullptr;
  disconnect(e, nullptr, this, nullptr);
  e->Unbind();
  // AllOK reaches here from inside the engine's own step, so deleting it now would pull the object
  // from under that step.
  e->deleteLater();
  retired_.emplace_back(e);
}

void AutoFindFrontEnd::PurgeRetired() {
  // An engine that deleteLater has already removed is a null QPointer here, and deleting null does
  // nothing.
  std::vector<QPointer<cAutoComm>> old;
  old.swap(retired_);
  for (auto& e : old) delete e.data();
}

void AutoFindFrontEnd::oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate) {
  host_.AppendMonitor(QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void AutoFindFrontEnd::oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK) {
  host_.AppendMonitor(QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                          .arg(CurCommPort)
                          .arg(CurBaudrate)
                          .arg(isOK ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时")));
}

void AutoFindFrontEnd::oAC_RecvData(cAutoComm* engine, std::vector<uint8_t>& outData, bool& isContinue) {
  host_.AppendMonitor(QStringLiteral("收到: \r\n    ") + QString::fromStdString(engine->GetHEXString(outData)));
  // Ends the scan at the first answer.
  isContinue = false;

  const QString portText = QStringLiteral("COM%1").arg(engine->ComPort());
  for (int i = 0; i < controls_.listCount("ComboPort"); ++i) {
    if (controls_.listItem("ComboPort", i) == portText) {
      controls_.setListIndex("ComboPort", i);
      break;
    }
  }
  const int32_t speed = engine->Baudrate();
  for (int i = 0; i < controls_.listCount("Combt"); ++i) {
    bool ok = false;
    const qlonglong v = controls_.listItem("Combt", i).trimmed().toLongLong(&ok);
    if (ok && v == speed) {
      controls_.setListIndex("Combt", i);
      break;
    }
  }
}

void AutoFindFrontEnd::oAC_AllOK() {
  host_.AppendMonitor(QStringLiteral("检测完成!"));
  Retire();
  controls_.setEnabled("Command1", true);
}

}  // namespace autodetect
