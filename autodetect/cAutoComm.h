#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "serial/cComm.h"

// The scan engine: tries COM1..COM16 at the speeds of BaudrateList with a
// probe frame, one step per tick of a lent timer, and reports each attempt
// to its owner. It never judges an answer; the owner does, via isContinue.
class cAutoComm : public QObject {
  Q_OBJECT
 public:
  static constexpr int32_t kLastPort = 16;
  static constexpr int kFrameEndTakeMs = 300;  // from OnComm to taking the answer
  static constexpr int kStepGapMs = 10;        // between two attempts
  static constexpr int kMinWaitMs = 100;
  // Length of the module's answer to the probe (5 registers), and what the
  // port object needs after the answer's last byte to signal its end: up to
  // 50 ms until a poll reads it, 150 ms until a poll sees the silence, plus
  // room for the module's turnaround and timer jitter.
  static constexpr int kAnswerBytes = 15;
  static constexpr int kFrameEndMarginMs = 300;

  enum State : int32_t { Idle = 0, NextAttempt = 1, Waiting = 2, AnswerArrived = 3 };

  explicit cAutoComm(platform::EventPump& pump, QObject* parent = nullptr);
  ~cAutoComm() override;

  void InitComm(cComm* oFrmComm, platform::WindowTimer* oFrmTimer, const std::vector<uint8_t>& arrSendBuff);
  void StartAutoDetect();

  // Codec members, as Module1's.
  bool CheckCRC(const std::vector<uint8_t>& Data, int Nums) const;
  void GetCRC(const std::vector<uint8_t>& Data, int Nums, uint8_t& crcL, uint8_t& crcH) const;
  std::string GetHEXString(const std::vector<uint8_t>& bData) const;
  bool GetByteArrForHexString(std::string_view inHexString, std::string_view Delimiter,
                              std::vector<uint8_t>& out) const;

  int32_t ComPort() const { return ComPort_; }
  // Speed of the attempt under way; 0 before the first attempt.
  int32_t Baudrate() const;

  // Ends the subscriptions to the port object and the timer (and stops the
  // timer). Safe inside the engine's own events.
  void Unbind();

  // Views for tests and diagnostics.
  int32_t detectState() const { return DetectState; }
  int32_t baudrateIndex() const { return BaudrateIndex; }
  const std::vector<int32_t>& baudrateList() const { return BaudrateList; }
  const std::vector<uint8_t>& probe() const { return SendBuff; }
  // The wait of one attempt: never shorter than 4.5 probe line times, and long
  // enough for the port object to signal the end of an answer that came.
  static int32_t AnswerWaitMs(size_t probeBytes, int32_t baud);
  // Four and a half probe line times alone (at least 100 ms).
  static int32_t ProbeWaitMs(size_t probeBytes, int32_t baud);

 signals:
  void RecvData(std::vector<uint8_t>& outData, bool& isContinue);
  void StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
  void EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
  void AllOK();

 private:
  void OnTick();
  void OnFrameEnd();
  void RestartTimer(int ms);
  void StepNextAttempt();
  void StepWaitOver();
  void StepAnswer();

  platform::EventPump& pump_;
  int32_t DetectState = Idle;
  std::vector<int32_t> BaudrateList;
  int32_t ComPort_ = 0;
  int32_t BaudrateIndex = -1;
  std::vector<uint8_t> SendBuff;
  std::vector<uint8_t> outData;
  bool isContinue = false;
  bool scanning_ = false;  // from StartAutoDetect until AllOK
  QPointer<cComm> oComm;
  QPointer<platform::WindowTimer> oTimer;
};
