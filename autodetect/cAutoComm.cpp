/*
 * Searches for a module by sending one probe at a time, through the speeds of kBaudrates on port
 * after port, and reports by signals. A borrowed timer drives it: OnTick stops the timer and lets
 * DetectState choose the step, and each step that goes on starts it again. OnFrameEnd turns a
 * waiting attempt into an answered one. InitComm must come before StartAutoDetect, since it hooks
 * up port and timer. A handler may delete the engine during an emit, so steps check a QPointer
 * before they touch members again.
 */
#include "autodetect/cAutoComm.h"

#include <cmath>

#include "codec/Module1.h"
#include "serial/Rounding.h"

namespace {

constexpr const char* kBaudrates = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";

}  // namespace

cAutoComm::cAutoComm(platform::EventPump& pump, QObject* parent) : QObject(parent), pump_(pump) {
  Module1::initArr_Long(kBaudrates, BaudrateList);
}

cAutoComm::~cAutoComm() { Unbind(); }

void cAutoComm::Unbind() {
  if (oComm) disconnect(oComm, nullptr, this, nullptr);
  if (oTimer) {
    disconnect(oTimer, nullptr, this, nullptr);
    oTimer->setEnabled(false);
  }
  oComm = nullptr;
  oTimer = nullptr;
}

void cAutoComm::InitComm(cComm* oFrmComm, platform::WindowTimer* oFrmTimer,
                         const std::vector<uint8_t>& arrSendBuff) {
  // Drops the old connections first, so a second InitComm does not make each event arrive twice.
  Unbind();
  if (oFrmComm) oFrmComm->CloseComm();
  if (oFrmTimer) {
    oFrmTimer->setEnabled(false);
    oFrmTimer->setInterval(kFrameEndTakeMs);
  }
  oComm = oFrmComm;
  oTimer = oFrmTimer;
  if (oComm) {
    connect(oComm, &cComm::OnComm, this, &cAutoComm::OnFrameEnd, Qt::DirectConnection);
    // OnSend needs no handling.
  }
  if (oTimer) connect(oTimer, &platform::WindowTimer::tick, this, &cAutoComm::OnTick, Qt::DirectConnection);
  SendBuff = arrSendBuff;
  DetectState = Idle;
  ComPort_ = 0;
  BaudrateIndex = -1;
  scanning_ = false;
}

void cAutoComm::StartAutoDetect() {
  // Nothing is sent yet: the first tick does that. Port 0 means none tried, and StepNextAttempt
  // moves on from it to port 1.
  DetectState = NextAttempt;
  ComPort_ = 0;
  BaudrateIndex = -1;
  scanning_ = true;
  if (oTimer) oTimer->setEnabled(true);
}

bool cAutoComm::CheckCRC(const std::vector<uint8_t>& Data, int Nums) const { return Module1::CheckCRC(Data, Nums); }

void cAutoComm::GetCRC(const std::vector<uint8_t>& Data, int Nums, uint8_t& crcL, uint8_t& crcH) const {
  Module1::GetCRC(Data, Nums, crcL, crcH);
}

std::string cAutoComm::GetHEXString(const std::vector<uint8_t>& bData) const { return Module1::GetHEXString(bData); }

bool cAutoComm::GetByteArrForHexString(std::string_view inHexString, std::string_view Delimiter,
                                       std::vector<uint8_t>& out) const {
  return Module1::GetByteArrForHexString(inHexString, Delimiter, out);
}

int32_t cAutoComm::Baudrate() const {
  if (BaudrateIndex < 0 || BaudrateIndex >= static_cast<int32_t>(BaudrateList.size())) return 0;
  return BaudrateList[static_cast<size_t>(BaudrateIndex)];
}

int32_t cAutoComm::ProbeWaitMs(size_t probeBytes, int32_t baud) {
  if (baud <= 0) return kMinWaitMs;
  // Counts 10 bits a byte and waits 4.5 times the sending time: 8 bytes at 300 baud take 80 / 300
  // s, which gives 1200 ms. Short results are raised to kMinWaitMs.
  const int32_t w = Global::roundHalfEven(static_cast<double>(probeBytes) * 10 / baud * 4.5 * 1000);
  return w < kMinWaitMs ? kMinWaitMs : w;
}

int32_t cAutoComm::AnswerWaitMs(size_t probeBytes, int32_t baud) {
  const int32_t probeWait = ProbeWaitMs(probeBytes, baud);
  if (baud <= 0) return probeWait;
  // Time on the line for probe and answer together; the longer of this and the probe's wait
  // counts, so a slow speed is not given up while the answer is still coming in.
  const double lineMs = static_cast<double>(probeBytes + kAnswerBytes) * 10 / baud * 1000;
  const int32_t answerWait = Global::roundHalfEven(std::ceil(lineMs)) + kFrameEndMarginMs;
  return answerWait > probeWait ? answerWait : probeWait;
}

void cAutoComm::RestartTimer(int ms) {
  if (!oTimer) return;
  oTimer->setEnabled(false);
  oTimer->setInterval(ms);
  oTimer->setEnabled(true);
}

void cAutoComm::OnFrameEnd() {
  // Only an end of frame with bytes taken in during this attempt's wait is its
  // answer; one that belongs to an earlier attempt (bytes drained before the
  // probe) or comes between attempts or outside a scan is ignored: after a
  // finished scan it would otherwise take the bytes of the user's own port.
  if (!scanning_ || (DetectState != Waiting && DetectState != AnswerArrived)) return;
  if (!oComm || oComm->DataLen() <= 0) return;
  // Each further frame end starts this short wait again, so an answer that comes in pieces is read
  // as one.
  RestartTimer(kFrameEndTakeMs);
  DetectState = AnswerArrived;
}

void cAutoComm::OnTick() {
  if (oTimer) oTimer->setEnabled(false);
  switch (DetectState) {
    case NextAttempt: StepNextAttempt(); break;
    case Waiting: StepWaitOver(); break;
    case AnswerArrived: StepAnswer(); break;
    default: break;
  }
}

void cAutoComm::StepNextAttempt() {
  const int32_t lastIndex = static_cast<int32_t>(BaudrateList.size()) - 1;
  // True after a port's last speed and on the first call. The first call goes from port 0 to port
  // 1 and from index -1 to 0, which is 300 baud.
  if (BaudrateIndex == lastIndex || ComPort_ == 0) {
    BaudrateIndex = -1;
    ++ComPort_;
    if (ComPort_ > kLastPort) {
      scanning_ = false;
      emit AllOK();  // last action: the owner may release us here
      return;
    }
  }
  ++BaudrateIndex;
  const int32_t port = ComPort_;
  const int32_t speed = Baudrate();
  QPointer<cAutoComm> alive(this);
  emit StartDetect(port, speed);
  if (!alive) return;

  // Without a port object this stays 1, which counts as a port that does not open.
  int32_t opened = 1;
  if (oComm) oComm->CloseComm();
  pump_.processPending();
  if (!alive) return;
  if (oComm) opened = oComm->OpenComm(port, speed, 0, 0);

  if (oComm && oComm->PortOpen()) {
    // Bytes of an earlier attempt must not pass for this one's answer.
    if (oComm->DataLen() > 0) oComm->GetData();
    oComm->SendData(SendBuff);
    pump_.processPending();
    if (!alive) return;
    // Set only after the pending events have run, so a frame end among them still finds
    // NextAttempt and is ignored.
    DetectState = Waiting;
    int wait = AnswerWaitMs(SendBuff.size(), speed);
    if (wait < kMinWaitMs) wait = kMinWaitMs;
    RestartTimer(wait);
    return;
  }

  emit EndDetect(port, speed, false);
  if (!alive) return;
  // A speed the port object refuses (result 3) skips only that speed; a port
  // that does not open skips its remaining speeds.
  if (opened != 3) BaudrateIndex = lastIndex;
  RestartTimer(kStepGapMs);
  DetectState = NextAttempt;
}

void cAutoComm::StepWaitOver() {
  if (oComm) oComm->CloseComm();
  // The next step is set up before the emit, so nothing here touches the engine after a handler
  // that may delete it.
  RestartTimer(kStepGapMs);
  DetectState = NextAttempt;
  emit EndDetect(ComPort_, Baudrate(), false);
}

void cAutoComm::StepAnswer() {
  // Read before the port is closed. Port and speed index stay unchanged until the next attempt, so
  // a RecvData handler can still ask for them.
  outData = oComm ? oComm->GetData() : std::vector<uint8_t>{};
  isContinue = false;
  if (oComm) oComm->CloseComm();
  const int32_t port = ComPort_;
  const int32_t speed = Baudrate();
  QPointer<cAutoComm> alive(this);
  emit RecvData(outData, isContinue);
  if (!alive) return;
  emit EndDetect(port, speed, true);
  if (!alive) return;
  if (isContinue) {
    RestartTimer(kStepGapMs);
    DetectState = NextAttempt;
  } else {
    scanning_ = false;
    emit AllOK();  // last action
  }
}
