#include "serial/cComm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "serial/Global.h"
#include "serial/Rounding.h"

namespace {

// A speed the layer cannot report (0 or negative) falls back to a standard one,
// so the time-out formulas never divide by zero.
double msPerByteBit(int baud) {
  const int safe = baud > 0 ? baud : 9600;
  return 1000.0 / static_cast<double>(safe);
}

}  // namespace

cComm::cComm(platform::SerialLayer& sio, platform::TickSource& ticks, QObject* parent)
    : QObject(parent), sio_(sio), ticks_(ticks), ReadChunk(kReadChunk, 0), RecvBuffer(kRecvBufferSize, 0) {}

cComm::~cComm() {
  if (oTimer) oTimer->setEnabled(false);
  CloseComm();
}

void cComm::InitObject(platform::WindowTimer* oFrmTimer) {
  if (oTimer) disconnect(oTimer, nullptr, this, nullptr);
  oTimer = oFrmTimer;
  if (!oTimer) return;
  oTimer->setEnabled(false);
  oTimer->setInterval(50);
  connect(oTimer, &platform::WindowTimer::tick, this, &cComm::Poll, Qt::DirectConnection);
  connect(oTimer, &QObject::destroyed, this, [this] { oTimer = nullptr; });
}

int32_t cComm::GetComPortList(std::vector<int32_t>& outComPortList) {
  outComPortList.assign(kPortCount, 0);
  int32_t count = 0;
  for (int n = 1; n <= kPortCount; ++n) {
    if (sio_.sio_open(n) == 0) outComPortList[count++] = n;
    sio_.sio_close(n);
  }
  return count;
}

int32_t cComm::OpenComm(int32_t ComPort, int32_t Baudrate, int32_t StopBit, int32_t Parity) {
  if (PortOpen_) return 2;
  PortNo = ComPort;
  BaudCode = Global::GetBaudCode(Baudrate);
  if (StopBit == 0) StopBitsCode = Global::STOP_1;
  else if (StopBit == 1) StopBitsCode = Global::STOP_2;
  if (Parity == 0) ParityCode = Global::P_NONE;
  else if (Parity == 1) ParityCode = Global::P_ODD;
  else if (Parity == 2) ParityCode = Global::P_EVEN;
  if (BaudCode == -1) return 3;
  if (oTimer) oTimer->setEnabled(false);
  if (sio_.sio_open(PortNo) != 0) {
    sio_.sio_close(PortNo);
    return 1;
  }
  if (!SetPortParams()) {
    sio_.sio_close(PortNo);
    return 1;
  }
  PortOpen_ = true;
  if (oTimer) oTimer->setEnabled(true);
  return 0;
}

bool cComm::SetPortParams() {
  if (sio_.sio_ioctl(PortNo, BaudCode, ParityCode | DataBitsCode | StopBitsCode) != 0) return false;
  int mask = (HwFlowCtrl == 1 ? 3 : 0) | (SwFlowCtrl == 1 ? 12 : 0);
  if (sio_.sio_flowctrl(PortNo, mask) != 0) return false;
  if (sio_.sio_DTR(PortNo, DtrState) != 0) return false;
  if (HwFlowCtrl == 0 && sio_.sio_RTS(PortNo, RtsState) != 0) return false;
  int32_t t = Global::roundHalfEven(msPerByteBit(sio_.sio_getbaud(PortNo)));
  if (t < 1) t = 1;
  t *= 3;
  if (t < 100) t = 100;
  sio_.sio_SetWriteTimeouts(PortNo, t);
  return true;
}

void cComm::CloseComm() {
  sio_.sio_close(PortNo);
  PortOpen_ = false;
}

void cComm::SendData(const std::vector<uint8_t>& arrData) {
  int kept = 0;
  sio_.sio_GetWriteTimeouts(PortNo, &kept);
  double x = msPerByteBit(sio_.sio_getbaud(PortNo));
  if (x < 1) x = 1;
  sio_.sio_SetWriteTimeouts(PortNo, Global::roundHalfEven(x * 256 * 2));
  sio_.sio_write(PortNo, arrData.data(), static_cast<int>(arrData.size()));
  sio_.sio_SetWriteTimeouts(PortNo, kept);
  emit OnSend(arrData);
}

std::vector<uint8_t> cComm::GetData() {
  std::vector<uint8_t> out;
  if (DataLen_ == 0) {
    out.assign(1, RecvBuffer[0]);
  } else {
    out.assign(RecvBuffer.begin(), RecvBuffer.begin() + DataLen_);
  }
  DataLen_ = 0;
  return out;
}

void cComm::Poll() {
  // A full buffer reads nothing: the rest waits in the system's queue until
  // GetData makes room.
  const int room = std::min(kReadChunk, kRecvBufferSize - DataLen_);
  if (room > 0) {
    const int n = sio_.sio_read(PortNo, ReadChunk.data(), room);
    if (n > 0) {
      const int take = std::min(n, room);
      std::memcpy(RecvBuffer.data() + DataLen_, ReadChunk.data(), static_cast<size_t>(take));
      DataLen_ += take;
      FrameEnded = false;
      LastRecvTick = ticks_.now();
    }
  }
  if (!FrameEnded && static_cast<uint32_t>(ticks_.now() - LastRecvTick) > static_cast<uint32_t>(SilenceMs)) {
    FrameEnded = true;
    emit OnComm();
  }
}
