/*
 * Computes and checks a CRC-16 on command bytes and converts bytes and number lists to and from
 * text. Checking and appending both go through the same checksum routine, so they agree on byte
 * order, low byte first. The ByteArray overloads forward to the pointer forms. Both text parsers
 * clear `out` at the start, collect into a local vector and move it over only once the whole text
 * has been read, so a failure leaves no partial result.
 */
#include "codec/Module1.h"

#include <algorithm>
#include <charconv>

namespace Module1 {

namespace {

// Table-driven form of the bitwise A001 algorithm; same results.
struct CrcTable {
  uint16_t v[256];
  constexpr CrcTable() : v{} {
    for (int i = 0; i < 256; ++i) {
      uint16_t r = static_cast<uint16_t>(i);
      // Eight steps stand for one whole byte. For i = 0x80, seven plain shifts bring the set bit
      // down to bit 0, and the eighth shifts it out and applies the polynomial, so v[0x80] is
      // 0xA001.
      for (int b = 0; b < 8; ++b) r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0xA001) : static_cast<uint16_t>(r >> 1);
      v[i] = r;
    }
  }
};
constexpr CrcTable kCrc;

// A negative count becomes 0 rather than a huge size_t, and the result is at most Nums, so the
// cast back to int loses nothing.
int clampCount(int Nums, size_t size) {
  if (Nums <= 0) return 0;
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(Nums), size));
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

void GetCRC(const uint8_t* Data, size_t size, int Nums, uint8_t& crcL, uint8_t& crcH) {
  uint16_t reg = 0xFFFF;
  const int n = Data ? clampCount(Nums, size) : 0;
  // The low byte of the register, mixed with the data byte, picks the entry that replaces eight
  // single-bit steps. With no bytes the register stays 0xFFFF.
  for (int i = 0; i < n; ++i) reg = static_cast<uint16_t>((reg >> 8) ^ kCrc.v[(reg ^ Data[i]) & 0xFF]);
  crcL = static_cast<uint8_t>(reg & 0xFF);
  crcH = static_cast<uint8_t>(reg >> 8);
}

void GetCRC(const ByteArray& Data, int Nums, uint8_t& crcL, uint8_t& crcH) {
  GetCRC(Data.data(), Data.size(), Nums, crcL, crcH);
}

bool CheckCRC(const uint8_t* Data, size_t size, int Nums) {
  const int n = Data ? clampCount(Nums, size) : 0;
  // With only two bytes the CRC would cover nothing and come out as FF FF, so a bare FF FF would
  // pass.
  if (n < 3) return false;
  uint8_t lo = 0, hi = 0;
  GetCRC(Data, size, n - 2, lo, hi);
  return lo == Data[n - 2] && hi == Data[n - 1];
}

bool CheckCRC(const ByteArray& Data, int Nums) { return CheckCRC(Data.data(), Data.size(), Nums); }

std::string GetHEXString(const uint8_t* bData, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  if (!bData || size == 0) return out;
  // Three characters a byte less the last blank: 4 bytes take 11. Size 0 would wrap here, hence
  // the return above.
  out.resize(size * 3 - 1);
  for (size_t i = 0; i < size; ++i) {
    out[i * 3] = digits[bData[i] >> 4];
    out[i * 3 + 1] = digits[bData[i] & 0x0F];
    if (i + 1 < size) out[i * 3 + 2] = ' ';
  }
  return out;
}

std::string GetHEXString(const ByteArray& bData) { return GetHEXString(bData.data(), bData.size()); }

bool GetByteArrForHexString(std::string_view inHexString, std::string_view Delimiter,
                            ByteArray& out) {
  out.clear();
  std::string_view rest = trimBlanks(inHexString);
  if (rest.empty() || Delimiter.empty()) return false;
  ByteArray bytes;
  while (true) {
    const size_t pos = rest.find(Delimiter);
    const std::string_view token = rest.substr(0, pos);
    // Catches a doubled delimiter, and also one at the end, which leaves `rest` empty for a last
    // round.
    if (token.empty()) return false;
    unsigned value = 0;
    for (char c : token) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      value = value * 16 + static_cast<unsigned>(d);
      // Tested after each digit, so the value cannot overflow however long the token is. Leading
      // zeros are accepted: "0001" gives 1.
      if (value > 0xFF) return false;
    }
    bytes.push_back(static_cast<uint8_t>(value));
    if (pos == std::string_view::npos) break;
    rest.remove_prefix(pos + Delimiter.size());
  }
  out = std::move(bytes);
  return true;
}

bool initArr_Long(std::string_view sArr, std::vector<int32_t>& out) {
  out.clear();
  if (sArr.empty()) return false;
  std::vector<int32_t> values;
  while (true) {
    const size_t pos = sArr.find(',');
    std::string_view piece = sArr.substr(0, pos);
    // One sign only: "+5" reads, "+-5" does not.
    if (!piece.empty() && piece.front() == '+') {
      piece.remove_prefix(1);
      if (!piece.empty() && piece.front() == '-') return false;
    }
    int32_t v = 0;
    // from_chars skips no blanks and reports a value beyond 32 bits through `ec`; the test of
    // `end` refuses leftovers, as in "12x".
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return false;
    values.push_back(v);
    if (pos == std::string_view::npos) break;
    sArr.remove_prefix(pos + 1);
  }
  out = std::move(values);
  return true;
}

ByteArray WithCRC(ByteArray bytes) {
  uint8_t lo = 0, hi = 0;
  // Runs before either byte is appended, because the count is the current size.
  GetCRC(bytes, static_cast<int>(bytes.size()), lo, hi);
  bytes.push_back(lo);
  bytes.push_back(hi);
  return bytes;
}

}  // namespace Module1
