#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Module1 {

using ByteArray = std::vector<uint8_t>;

// CRC-16/MODBUS over the first `Nums` bytes (clamped to 0..size).
void GetCRC(const uint8_t* Data, size_t size, int Nums, uint8_t& crcL, uint8_t& crcH);
void GetCRC(const ByteArray& Data, int Nums, uint8_t& crcL, uint8_t& crcH);

// True when Nums >= 3 and the last two of the first Nums bytes are the CRC
// of those before them (Nums clamped to the array).
bool CheckCRC(const uint8_t* Data, size_t size, int Nums);
bool CheckCRC(const ByteArray& Data, int Nums);

// "01 03 00 28": two upper-case digits a byte, one blank between.
std::string GetHEXString(const ByteArray& bData);
std::string GetHEXString(const uint8_t* bData, size_t size);

// Command text to bytes. Returns false (and leaves `out` empty) on an empty
// text, an empty token, a token that is not hexadecimal or above FF.
bool GetByteArrForHexString(std::string_view inHexString, std::string_view Delimiter,
                            ByteArray& out);

// "300,600" to numbers. Returns false (and leaves `out` empty) on an empty
// text or a piece that is not a signed 32-bit decimal number.
bool initArr_Long(std::string_view sArr, std::vector<int32_t>& out);

// Appends the CRC (low byte first) to a command's bytes.
ByteArray WithCRC(ByteArray bytes);

}  // namespace Module1
