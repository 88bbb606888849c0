/*
 * Drives the tool through read requests on a pty, plays the module's side by hand and checks the
 * outcome against a separate calculation. create builds the chain from settings store to serial
 * layer, cComm and RequestCycle, and hooks the timer so that every take holding bytes is recorded.
 * runCycle then carries one request to the module, delivers the planned reply in one or two pieces
 * between steps of the manual clock, and compares takes, field and monitor text. flood uses the
 * same chain for raw noise written from a second thread. The rig's random choices share one seeded
 * generator, so adding, removing or reordering a draw changes everything a given seed does
 * afterwards.
 */
#include "tests/hardening/NoisyLine.h"

#include <atomic>
#include <thread>

#include "protocol/Messages.h"
#include "sim/LineSettings.h"

namespace hardening {

namespace {

// Used both for the COM key in the settings store and for OpenComm; the two must agree or the port
// does not lead to the pty.
constexpr int kPort = 7;
// The clock step that stands for one poll. The gap arithmetic in runCycle is counted in these
// steps.
constexpr int kPollMs = 50;
// After the last bytes of a cycle: 50 ms to the reading poll, 150 ms to the
// end of the burst, 300 ms of Timer1, with room to spare.
constexpr uint64_t kSettleMs = 1000;

// CRC-16/Modbus, bit by bit: the oracle does not use the tool's table.
uint16_t Crc16(const std::vector<uint8_t>& b, size_t n) {
  // Bits are taken lowest first, hence the right shift and the reflected polynomial 0xA001. The
  // argument n lets a caller leave out the two CRC bytes at the end of a frame.
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// The CRC travels low byte first, unlike the register values. Fewer than 3 bytes cannot hold any
// data besides the CRC, and the check also keeps size() - 2 from wrapping.
bool GoodCrc(const std::vector<uint8_t>& f) {
  if (f.size() < 3) return false;
  const uint16_t c = Crc16(f, f.size() - 2);
  return f[f.size() - 2] == (c & 0xFF) && f[f.size() - 1] == (c >> 8);
}

// Upper case with single spaces between bytes and none at the end: {0x01, 0x83} gives "01 83". The
// monitor is compared as exact text, so the format matters.
QString Hex(const std::vector<uint8_t>& f) {
  static const char* digits = "0123456789ABCDEF";
  QString s;
  for (size_t i = 0; i < f.size(); ++i) {
    if (i) s += ' ';
    s += QChar(digits[f[i] >> 4]);
    s += QChar(digits[f[i] & 15]);
  }
  return s;
}

// The sign is written separately because integer division would lose it for small values: -5 gives
// "-" then "0" then ".5". A zero tenth is dropped, so 230 gives "23".
QString Tenths(int v) {
  const int a = v < 0 ? -v : v;
  QString s = v < 0 ? QStringLiteral("-") : QString();
  s += QString::number(a / 10);
  if (a % 10) s += '.' + QString::number(a % 10);
  return s;
}

// Sensor-type device codes by list index.
constexpr uint8_t kTypeCodes[15] = {0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                    0x16, 0x17, 0x23, 0x1E, 0x1F, 0x0B, 0x0C};
// Turns a device code back into its list position, for example 0x1F into 12; a code not in the
// table gives -1.
int TypeIndex(uint8_t code) {
  for (int i = 0; i < 15; ++i)
    if (kTypeCodes[i] == code) return i;
  return -1;
}

// How a reply's value becomes what the field shows. List takes the low byte as the list index
// itself, while TypeList looks it up in kTypeCodes first.
enum class Show { Temperature, Tenths, Unsigned, List, TypeList };
// channel tells whether the press needs a selection in CHx. listCount is the number of entries an
// index must stay below, and 0 for text fields.
struct ReadButton {
  const char* name;
  const char* field;
  bool channel;
  Show show;
  int listCount;  // List, TypeList
};

// Command15 can share TypeList because the first two codes, 0x00 and 0x01, sit at indexes 0 and 1;
// its count of 2 rejects all the later ones.
const ReadButton kReads[] = {
    {"Command8", "CH1", true, Show::Temperature, 0},
    {"Command9", "Array_Rp", true, Show::Unsigned, 0},
    {"B_read", "Array_Bx", true, Show::Unsigned, 0},
    {"Command2", "just1", true, Show::Tenths, 0},
    {"Command11", "resistance", true, Show::Unsigned, 0},
    {"Command25", "NtcTemp", false, Show::Temperature, 0},
    {"Command20", "fhGPRSaddr", false, Show::Unsigned, 0},
    {"Command7", "bt", false, Show::List, 12},
    {"Command27", "Array_type_CH1", true, Show::TypeList, 15},
    {"Command15", "CH_EN", true, Show::TypeList, 2},
    {"Command58", "random_ID", false, Show::Unsigned, 0},
    {"Command65", "usart_stop", false, Show::List, 3},
    {"Command57", "usart_PS", false, Show::List, 3},
};

bool IsList(const ReadButton& b) { return b.show == Show::List || b.show == Show::TypeList; }

// Puts lists and text fields into one comparable form: a list at entry 5 reads "#5".
QString FieldState(testsupport::FakeControls& c, const ReadButton& b) {
  return IsList(b) ? QStringLiteral("#%1").arg(c.listIndex(b.field)) : c.text(b.field);
}

// What the field shows after a reply with a correct CRC, from `state`.
QString Decoded(const ReadButton& b, const std::vector<uint8_t>& f, const QString& state) {
  // The value is read from bytes 3 and 4, so a shorter frame has none, and the field keeps what it
  // showed.
  if (f.size() < 5) return state;
  if (f[1] & 0x80) return state;  // an exception reply carries no value
  // High byte first: 0x00 0xEB is 235, shown as 23.5 by a field in tenths. Values above 32767 are
  // negative in the signed reading.
  const int u = f[3] * 256 + f[4];
  const int s = u > 32767 ? u - 65536 : u;
  switch (b.show) {
    // Only temperatures treat -2048 as an error mark; as plain Tenths the same value would read
    // -204.8.
    case Show::Temperature: return s == -2048 ? QStringLiteral("错误") : Tenths(s);
    case Show::Tenths: return Tenths(s);
    case Show::Unsigned: return QString::number(u);
    case Show::List: {
      // An index past the end of the list leaves the selection alone.
      int i = f[4];
      if (i >= b.listCount) return state;
      if (std::string_view(b.field) == "bt" && i == 8) i = 5;  // never left on 43000
      return QStringLiteral("#%1").arg(i);
    }
    case Show::TypeList: {
      const int i = TypeIndex(f[4]);
      if (i < 0 || i >= b.listCount) return state;
      return QStringLiteral("#%1").arg(i);
    }
  }
  return state;
}

void AddControls(testsupport::FakeControls& c, protocol::RequestCycle& cycle) {
  c.addRequestCycleControls([&cycle] { cycle.BusSpeedEvent(); }, QStringLiteral(" "));
  // The same slave address that changeModuleSettings puts in its own frames.
  c.setText("Slaveaddr", QStringLiteral("1"));
}

// For zero the default When is returned untouched; the flood test sets all probabilities to 0 and
// needs that default to mean no fault.
sim::When Chance(double p) {
  sim::When w;
  if (p > 0) {
    w.kind = sim::When::Kind::Chance;
    w.chance = p;
  }
  return w;
}

}  // namespace

bool OracleGoodCrc(const std::vector<uint8_t>& frame) { return GoodCrc(frame); }
QString OracleHex(const std::vector<uint8_t>& frame) { return Hex(frame); }
QString OracleTenths(int value) { return Tenths(value); }

// Returns null with error filled in when the folder, the pty or the port cannot be had; whatever
// was built by then is released with the rig.
std::unique_ptr<NoisyLine> NoisyLine::create(const Options& options, std::string& error) {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<NoisyLine> r(new NoisyLine);
  r->options_ = options;
  r->rng_.seed(options.seed);
  if (!r->dir_.isValid()) {
    error = "no temporary folder";
    return nullptr;
  }
  r->device_ = PtyDevice::create({}, error);
  if (!r->device_) return nullptr;

  // A module with settings of its own on every channel, some sensors open.
  // Its line settings are only read back here (the pty does not enforce them).
  sim::ModuleSettings settings;
  // Speed codes run from 2 to 11, stop and parity codes from 0 to 2.
  settings.comm.speedCode = static_cast<uint16_t>(2 + r->rng_() % 10);
  settings.comm.stopCode = static_cast<uint16_t>(r->rng_() % 3);
  settings.comm.parityCode = static_cast<uint16_t>(r->rng_() % 3);
  for (auto& ch : settings.channels) {
    ch.sensorType = kTypeCodes[r->rng_() % 15];
    ch.enable = r->rng_() % 8 == 0 ? 0 : 1;
    // Offsets from -128 to 127, so both signs come up.
    ch.offset = static_cast<int16_t>(static_cast<int>(r->rng_() % 256) - 128);
    ch.k = static_cast<uint16_t>(r->rng_());
    ch.b = static_cast<uint16_t>(2000 + r->rng_() % 4000);
  }
  sim::VirtualModule::Options mo;
  mo.seed = options.seed;
  // Channels 0 and 1 are open whatever the seed, the rest one time in four. The || stops early for
  // the first two, so they use up no draw.
  for (int i = 0; i < 16; ++i) mo.openSensors.set(static_cast<size_t>(i), i < 2 || r->rng_() % 4 == 0);
  // Near the wrap of the 32-bit tick count, so a long run passes it.
  r->clock_ = std::make_unique<testsupport::ManualClock>(0xFFFFFFFFu - 20000u);
  r->module_ = std::make_unique<sim::VirtualModule>(settings, mo, 0);

  r->faults_.noAnswer = Chance(options.pNoAnswer);
  r->faults_.badCrc = Chance(options.pBadCrc);
  r->faults_.garbage = Chance(options.pGarbage);
  r->faults_.split = Chance(options.pSplit);

  r->store_.save("qv64k", "Ports", QStringLiteral("COM%1").arg(kPort), QString::fromStdString(r->device_->slavePath()));
  r->sio_ = std::make_unique<platform::StoredSerialLayer>(r->store_, "qv64k", (r->dir_.path() + "/dev").toStdString());
  r->pollTimer_ = r->clock_->createTimer();  // created first: its ticks come first at equal times
  r->timer1_ = r->clock_->createTimer();
  r->comm_ = std::make_unique<cComm>(*r->sio_, *r->clock_);
  r->comm_->InitObject(r->pollTimer_.get());
  // The handlers below keep this raw pointer. It stays valid when the unique_ptr is handed to the
  // caller, because the rig itself does not move.
  NoisyLine* self = r.get();
  // Before RequestCycle's handler: how many bytes the take will hold (a take
  // of nothing still hands over one stale byte).
  QObject::connect(r->timer1_.get(), &platform::WindowTimer::tick, [self] { self->pendingTake_ = self->comm_->DataLen(); });
  // Qt calls the handlers of a signal in the order they were connected, so this construction has
  // to stay between the two connects to timer1_'s tick: one measures before the take, the other
  // copies after it.
  r->cycle_ = std::make_unique<protocol::RequestCycle>(r->controls_, r->boxes_, "qv64k", *r->comm_, *r->timer1_);
  AddControls(r->controls_, *r->cycle_);
  QObject::connect(r->comm_.get(), &cComm::OnSend, [self](const std::vector<uint8_t>& b) { self->lastSent_ = b; });
  // After RequestCycle's own handler: what HandleResponse took.
  QObject::connect(r->timer1_.get(), &platform::WindowTimer::tick, [self] {
    // A tick with nothing waiting is not recorded; otherwise its stale byte would count as a
    // frame.
    if (self->pendingTake_ > 0) self->taken_.push_back(self->cycle_->RecvFrame);
  });
  const int opened = r->comm_->OpenComm(kPort, 9600, 0, 0);
  if (opened != 0) {
    error = "OpenComm gave " + std::to_string(opened);
    return nullptr;
  }
  return r;
}

NoisyLine::~NoisyLine() {
  // comm_ is still null when create gave up early.
  if (comm_) comm_->CloseComm();
}

// Counts every mismatch but keeps the text of only the first ten, so a long failing run does not
// pile up messages.
void NoisyLine::fail(const std::string& what) {
  ++stats_.mismatches;
  if (stats_.failures.size() < 10) stats_.failures.push_back("cycle " + std::to_string(stats_.cycles) + ": " + what);
}

void NoisyLine::advance(uint64_t ms) { clock_->advance(ms); }

bool NoisyLine::deliver(const std::vector<uint8_t>& bytes) {
  // The clock is manual but the pty is real, so the bytes need real time to arrive. The wait
  // counts this piece alone and relies on earlier bytes having been read already.
  if (!device_->write(bytes)) return false;
  // On the line and readable before the tool's next poll.
  return device_->waitWaiting(static_cast<int>(bytes.size()));
}

// The frames go straight to the module and not over the line, so the tool gets no hint that
// anything changed.
void NoisyLine::changeModuleSettings(int64_t nowMs) {
  // As if set by another master: line codes and one channel's type and offset.
  const uint8_t ch = static_cast<uint8_t>(rng_() % 16);
  const int16_t offset = static_cast<int16_t>(static_cast<int>(rng_() % 256) - 128);
  // Function 0x06 writes one register, address and value high byte first. For ch 12 the offset
  // address is 0x01F4 + 12 = 0x0200, so its high byte has to be computed; 0xDC + ch is at most
  // 0xEB and fits the low byte. Braced lists are evaluated left to right, which keeps the order of
  // draws fixed.
  const std::vector<std::vector<uint8_t>> writes = {
      {0x01, 0x06, 0x00, 0x1F, 0x00, static_cast<uint8_t>(2 + busSpeedTurn_++ % 10)},  // every code in turn
      {0x01, 0x06, 0x00, 0x22, 0x00, static_cast<uint8_t>(rng_() % 3)},
      {0x01, 0x06, 0x00, 0x23, 0x00, static_cast<uint8_t>(rng_() % 3)},
      {0x01, 0x06, 0x00, static_cast<uint8_t>(0xDC + ch), 0x00, kTypeCodes[rng_() % 15]},
      {0x01, 0x06, static_cast<uint8_t>((0x01F4 + ch) >> 8), static_cast<uint8_t>((0x01F4 + ch) & 0xFF),
       static_cast<uint8_t>(static_cast<uint16_t>(offset) >> 8), static_cast<uint8_t>(offset & 0xFF)},
  };
  // Copied by value because the CRC is appended to it.
  for (auto w : writes) {
    const uint16_t c = Crc16(w, w.size());
    w.push_back(static_cast<uint8_t>(c & 0xFF));
    w.push_back(static_cast<uint8_t>(c >> 8));
    const sim::Outcome o = module_->handle(w, nowMs);
    module_->commit(o, nowMs);
    if (o.kind != sim::Outcome::Kind::Reply) fail("module refused a write: " + o.note);
  }
}

bool NoisyLine::runCycle() {
  ++stats_.cycles;
  // One speed code per change, so the ten codes take 200 cycles to go round.
  if (stats_.cycles % 20 == 0) changeModuleSettings(static_cast<int64_t>(clock_->elapsed()));
  const uint64_t failuresBefore = stats_.mismatches;
  const ReadButton& b = kReads[rng_() % std::size(kReads)];
  if (b.channel) controls_.setListIndex("CHx", static_cast<int>(rng_() % 16));
  controls_.setText("txtMonitor", " ");  // CLR: the monitor is never shortened otherwise
  lastSent_.clear();
  taken_.clear();
  cycle_->PressButton(b.name);
  if (!boxes_.shown.empty()) {
    fail(std::string(b.name) + " showed " + boxes_.shown.back().text.toStdString());
    boxes_.shown.clear();
    return false;
  }
  // Read after the press, since a missing or bad reply must leave the field exactly in this state.
  const QString emptied = FieldState(controls_, b);
  const QString monitorAfterSend = controls_.text("txtMonitor");

  // The module hears the request.
  const std::vector<uint8_t> request = device_->read(8);
  // Checks both that a full 8-byte request arrived and that the line carried what OnSend
  // announced.
  if (request.size() != 8 || request != lastSent_) {
    fail(std::string(b.name) + ": the line carried " + Hex(request).toStdString() + ", sent " + Hex(lastSent_).toStdString());
    return false;
  }
  const int64_t nowMs = static_cast<int64_t>(clock_->elapsed());
  const auto frames = parser_.feed(request, nowMs * 1000);
  if (frames.size() != 1) {
    fail("module parsed " + std::to_string(frames.size()) + " requests from " + Hex(request).toStdString());
    return false;
  }
  const sim::Outcome o = module_->handle(frames[0].bytes, nowMs);
  module_->commit(o, nowMs);
  if (o.kind != sim::Outcome::Kind::Reply) {
    fail("module did not reply: " + o.note);
    return false;
  }
  // Drawn whether or not this reply gets garbage, so the number of draws does not depend on it.
  faults_.garbageBytes = 1 + static_cast<int>(rng_() % 12);
  const sim::ReplyPlan plan =
      sim::planReply(o.reply, faults_, ++replyNo_, rng_, sim::charTimeUs(module_->settings().comm), false);
  // The counters search the plan's description, so they depend on its wording.
  if (plan.faults.find("bad CRC") != std::string::npos) ++stats_.badCrc;
  if (plan.faults.find("garbage") != std::string::npos) ++stats_.garbage;

  // Frames the tool must take, by the poll's and Timer1's rules: reads 150 ms
  // or less apart are one burst; a later read before Timer1 ticks (300 ms
  // after the burst's end, 150 ms after its last read) joins the take; later
  // still is a take of its own.
  std::vector<std::vector<uint8_t>> expected;
  if (plan.chunks.empty()) {
    ++stats_.noAnswer;
  } else {
    ++stats_.replies;
    if (!deliver(plan.chunks[0].bytes)) {
      fail("could not put the reply on the line");
      return false;
    }
    advance(kPollMs);  // the poll reads it
    expected.push_back(plan.chunks[0].bytes);
    if (plan.chunks.size() == 2) {
      // The second half is read (gap + 1) * 50 ms after the first. Gap 2 gives 150 ms, still the
      // same burst. Gap 7 gives 400 ms, before Timer1 ticks at 150 + 300 = 450 ms, so it joins the
      // take. Gap 9 gives 500 ms and is a take of its own. Gap 8 would fall exactly on the tick
      // and is left out.
      static constexpr int kGapTicks[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 15};
      const int gap = kGapTicks[rng_() % std::size(kGapTicks)];
      advance(static_cast<uint64_t>(gap) * kPollMs);
      if (!deliver(plan.chunks[1].bytes)) {
        fail("could not put the second half on the line");
        return false;
      }
      advance(kPollMs);
      const auto& second = plan.chunks[1].bytes;
      // Joined halves are judged as one frame, so a split reply can still have a correct CRC;
      // separate halves are each judged alone.
      if (gap <= 7) {
        expected.back().insert(expected.back().end(), second.begin(), second.end());
        ++(gap <= 2 ? stats_.splitOneBurst : stats_.splitOneTake);
      } else {
        expected.push_back(second);
        ++stats_.splitTwoTakes;
      }
    }
  }
  advance(kSettleMs);

  // The oracle's view against the tool's.
  QString state = emptied;
  QString monitor = monitorAfterSend;
  stats_.framesTaken += expected.size();
  // A frame with a bad CRC must change neither the field nor the monitor. After a good one the
  // field carries on from the previous state, since Decoded may leave it as it is.
  for (const auto& f : expected) {
    if (!GoodCrc(f)) {
      ++stats_.badFrames;
      continue;
    }
    ++stats_.goodFrames;
    state = Decoded(b, f, state);
    monitor += protocol::Messages::ReceivedLabel() + QStringLiteral("\r\n") + Hex(f) + QStringLiteral("\r\n");
    // Exactly 5 bytes is an exception reply: address, function with the top bit set, code and CRC.
    if (f.size() == 5 && (f[1] & 0x80)) monitor += protocol::Messages::ExceptionCode(f[2]) + QStringLiteral("\r\n");
  }
  if (taken_ != expected) {
    std::string got;
    for (const auto& t : taken_) got += "[" + Hex(t).toStdString() + "]";
    std::string want;
    for (const auto& t : expected) want += "[" + Hex(t).toStdString() + "]";
    fail(std::string(b.name) + ": took " + got + ", oracle " + want + " (" + plan.faults + ")");
  }
  // Each of the following checks reports separately, so one cycle can add several mismatches.
  const QString shown = FieldState(controls_, b);
  if (shown != state)
    fail(std::string(b.name) + " " + b.field + ": shows '" + shown.toStdString() + "', oracle '" + state.toStdString() +
         "' (" + plan.faults + ")");
  if (controls_.text("txtMonitor") != monitor)
    fail(std::string(b.name) + ": monitor '" + controls_.text("txtMonitor").toStdString() + "', oracle '" +
         monitor.toStdString() + "'");
  if (comm_->DataLen() != 0) fail("bytes left in the receive buffer: " + std::to_string(comm_->DataLen()));
  if (!boxes_.shown.empty()) {
    fail("a message box: " + boxes_.shown.back().text.toStdString());
    boxes_.shown.clear();
  }
  // Good frames count as decoded only in a cycle without a mismatch, so decoded falls behind
  // goodFrames when something failed.
  if (stats_.mismatches != failuresBefore) return false;
  for (const auto& f : expected)
    if (GoodCrc(f)) {
      ++stats_.decoded;
      if (state != emptied) ++stats_.fieldChanged;
    }
  return true;
}

// Problems are appended to why and the result is whether it is empty, so the caller must pass an
// empty string.
bool NoisyLine::flood(size_t bytes, std::string& why) {
  std::vector<uint8_t> noise(bytes);
  for (size_t i = 0; i < bytes; ++i) noise[i] = static_cast<uint8_t>(rng_());
  controls_.setText("txtMonitor", " ");
  taken_.clear();
  bool written = false;
  // Needs its own thread: the line holds only so much, and the write can finish only while the
  // loop below keeps reading.
  std::thread writer([&] { written = device_->write(noise, std::chrono::seconds(20)); });
  // The tool polls on while the writer keeps the line full: before each poll
  // that has room, a whole chunk waits on the line, so no silence comes
  // between chunks unless the buffer is full.
  bool starved = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    // Bytes seen by the tool so far: those still in its buffer plus those already taken.
    size_t consumed = static_cast<size_t>(comm_->DataLen());
    for (const auto& t : taken_) consumed += t.size();
    if (consumed >= bytes) break;
    // With a full buffer there is no point in waiting for a chunk; the clock just moves on until
    // the pause ends the burst and Timer1 empties the buffer. Near the end only the remaining
    // bytes are waited for.
    if (comm_->DataLen() < cComm::kRecvBufferSize) {
      const int need = static_cast<int>(std::min<size_t>(cComm::kReadChunk, bytes - consumed));
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (device_->waitingForTool() < need && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (device_->waitingForTool() < need) {
        starved = true;
        break;
      }
    }
    advance(kPollMs);
  }
  // written is set by the thread, so it may be read only after the join.
  writer.join();
  advance(kSettleMs);

  std::vector<uint8_t> all;
  size_t largest = 0;
  QString monitor = QStringLiteral(" ");
  for (const auto& t : taken_) {
    all.insert(all.end(), t.begin(), t.end());
    largest = std::max(largest, t.size());
    // Noise can carry a correct CRC by chance, and the tool then logs it; the expected monitor
    // text allows for that.
    if (t.size() >= 2 && GoodCrc(t)) monitor += protocol::Messages::ReceivedLabel() + QStringLiteral("\r\n") + Hex(t) + QStringLiteral("\r\n");
  }
  if (!written) why += "the writer could not put all bytes on the line; ";
  if (starved) why += "the line ran dry; ";
  if (all != noise) why += "the takes hold " + std::to_string(all.size()) + " bytes, not the " + std::to_string(bytes) + " sent in order; ";
  if (largest > static_cast<size_t>(cComm::kRecvBufferSize)) why += "a take of " + std::to_string(largest) + "; ";
  // A flood larger than the buffer must have filled it at least once, or the full-buffer case was
  // not exercised.
  if (bytes > static_cast<size_t>(cComm::kRecvBufferSize) && largest != static_cast<size_t>(cComm::kRecvBufferSize))
    why += "the buffer never filled (largest take " + std::to_string(largest) + "); ";
  if (controls_.text("txtMonitor") != monitor) why += "monitor '" + controls_.text("txtMonitor").left(200).toStdString() + "'; ";
  if (comm_->DataLen() != 0) why += "bytes left in the buffer; ";
  if (device_->waitingForTool() != 0) why += "bytes left on the line; ";
  // Kept before the list is cleared, for floodTakes().
  floodTakes_ = taken_.size();
  taken_.clear();
  return why.empty();
}

}  // namespace hardening
