#pragma once
#include <QObject>
#include <cstdint>
#include <vector>

#include "platform/SerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"

// The serial port object: opens one port, polls it every 50 ms into a
// receive buffer and raises OnComm once a burst is followed by silence.
class cComm : public QObject {
  Q_OBJECT
 public:
  static constexpr int kReadChunk = 1024;
  static constexpr int kRecvBufferSize = 20480;
  static constexpr int kPortCount = 100;

  cComm(platform::SerialLayer& sio, platform::TickSource& ticks, QObject* parent = nullptr);
  ~cComm() override;  // release: poll timer off, port closed

  void InitObject(platform::WindowTimer* oFrmTimer);
  int32_t GetComPortList(std::vector<int32_t>& outComPortList);
  // 0 opened, 1 failed, 2 already open, 3 speed not in the speed table.
  int32_t OpenComm(int32_t ComPort, int32_t Baudrate, int32_t StopBit, int32_t Parity);
  void CloseComm();
  void SendData(const std::vector<uint8_t>& arrData);
  std::vector<uint8_t> GetData();

  int32_t DataLen() const { return DataLen_; }
  bool PortOpen() const { return PortOpen_; }

  // Read-only views for tests and diagnostics.
  int32_t portNo() const { return PortNo; }
  int16_t baudCode() const { return BaudCode; }
  int16_t parityCode() const { return ParityCode; }
  int16_t stopBitsCode() const { return StopBitsCode; }
  platform::WindowTimer* pollTimer() const { return oTimer; }

 signals:
  void OnComm();
  void OnSend(const std::vector<uint8_t>& SendBytes);

 private:
  void Poll();
  bool SetPortParams();

  platform::SerialLayer& sio_;
  platform::TickSource& ticks_;

  int32_t PortNo = 1;
  int16_t BaudCode = 12;
  int16_t ParityCode = 0;
  int16_t DataBitsCode = 3;
  int16_t StopBitsCode = 0;
  int16_t HwFlowCtrl = 0;
  int16_t SwFlowCtrl = 0;
  int16_t DtrState = 1;
  int16_t RtsState = 1;
  std::vector<uint8_t> ReadChunk;
  std::vector<uint8_t> RecvBuffer;
  int32_t DataLen_ = 0;
  bool PortOpen_ = false;
  int32_t SilenceMs = 100;
  uint32_t LastRecvTick = 0;
  bool FrameEnded = true;
  platform::WindowTimer* oTimer = nullptr;
};
