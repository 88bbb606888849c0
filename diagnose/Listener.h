#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/Framing.h"
#include "modbus/Result.h"
#include "module/ModuleMap.h"
#include "texts/Language.h"

// A bus that another master drives, heard and never spoken to: its bytes
// split into frames on the 3.5-character silence (or where a whole frame
// with a valid CRC ends: a master may send the next request without a
// pause), requests paired with their replies, this module's registers
// decoded.
namespace diagnose {

using modbus::Bytes;

struct HeardFrame {
  Bytes bytes;
  int64_t firstUs = 0, lastUs = 0;  // when its first and last bytes were read
  bool crcOk = false;
};

// One request and what came of it.
struct HeardTransaction {
  int station = 0;
  uint8_t function = 0;
  Bytes request, reply;      // reply empty when none came
  int64_t requestUs = 0;     // the request's first byte
  int64_t replyUs = 0;       // the reply's last byte (the request's when none)
  modbus::Error outcome;     // Ok, NoAnswer, BadCrc, Exception, WrongStation ...
  std::string text;          // "station 5: CH3 offset set to 0.4"
  // A read of all 16 temperatures that was answered, with the enables the
  // listener has seen for the station (all on until it sees them).
  std::optional<std::array<module::Temperature, module::kChannels>> temperatures;
  std::array<bool, module::kChannels> enabled{};
  // A read of all 16 temperatures, answered or not.
  bool temperatureRead = false;
};

struct HeardStation {
  uint64_t requests = 0, answered = 0, exceptions = 0, noAnswer = 0, badReplies = 0;
  int64_t totalTurnUs = 0;  // request's end to reply's end, summed over the answered
};

// The silence that ends a frame still short of its length, as the master's
// gap floor (MasterOptions::minGapUs).
inline constexpr int64_t kPcGapFloorUs = 25'000;

class BusListener {
 public:
  // The decoded lines come in `lang`; counts and frames are the same in both.
  explicit BusListener(const modbus::LineSettings& line, texts::Language lang = texts::Language::English);
  // Bytes read at `atUs`. A whole frame with a valid CRC ends by its length;
  // anything else only by expire().
  void feed(std::span<const uint8_t> bytes, int64_t atUs);
  // After a read that found nothing at `nowUs`: ends what the silence since
  // the last bytes read ended.
  void expire(int64_t nowUs);
  // When expire() is next due, nullopt while nothing is open.
  std::optional<int64_t> deadlineUs() const;
  // Ends everything still open (the end of the run).
  void finish();

  std::function<void(const HeardFrame&)> onFrame;
  std::function<void(const HeardTransaction&)> onTransaction;

  const std::map<int, HeardStation>& stations() const { return stations_; }
  uint64_t frames() const { return frames_; }
  uint64_t badFrames() const { return badFrames_; }
  uint64_t loneReplies() const { return loneReplies_; }

 private:
  void cutWhole();
  // The silence that ends what the buffer holds now.
  int64_t silenceNowUs() const;
  void endFrame();
  void takeFrame(HeardFrame f);
  void closeRequest(std::optional<HeardFrame> reply);
  // The line of text; also fills in what a temperature read gave.
  std::string decode(HeardTransaction& t);
  void learn(const HeardTransaction& t);

  modbus::LineSettings line_;
  texts::Language lang_;
  int64_t silenceUs_;
  Bytes buf_;
  int64_t firstUs_ = 0, lastUs_ = 0;
  std::optional<HeardFrame> request_;
  // What the listener has seen of each station's channels.
  struct Known {
    std::array<std::optional<uint16_t>, module::kChannels> type;
    std::array<std::optional<bool>, module::kChannels> enabled;
  };
  std::map<int, Known> known_;
  std::map<int, HeardStation> stations_;
  uint64_t frames_ = 0, badFrames_ = 0, loneReplies_ = 0;
};

// Frames as a capture file: pcap, link type 147 (a user type), one record a
// frame with its time (microseconds since 1970).
Bytes pcapHeader();
Bytes pcapRecord(std::span<const uint8_t> frame, int64_t unixUs);

}  // namespace diagnose
