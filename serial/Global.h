#pragma once
#include <cstdint>

namespace Global {

struct SpeedRow {
  int32_t speed;
  int16_t code;
};

inline constexpr SpeedRow kSpeedTable[20] = {
    {50, 0},     {75, 1},     {110, 2},     {134, 3},     {150, 4},
    {300, 5},    {600, 6},    {1200, 7},    {1800, 8},    {2400, 9},
    {4800, 10},  {7200, 11},  {9600, 12},   {19200, 13},  {38400, 14},
    {57600, 15}, {115200, 16}, {230400, 17}, {460800, 18}, {921600, 19},
};

// Line-control codes: one of each group ORed into the mode value.
inline constexpr int16_t P_NONE = 0, P_ODD = 8, P_EVEN = 24, P_MRK = 40, P_SPC = 56;
inline constexpr int16_t BIT_5 = 0, BIT_6 = 1, BIT_7 = 2, BIT_8 = 3;
inline constexpr int16_t STOP_1 = 0, STOP_2 = 4;

// Speed code of the first equal row, -1 when none is equal.
constexpr int16_t GetBaudCode(int32_t speed) {
  for (const SpeedRow& row : kSpeedTable)
    if (row.speed == speed) return row.code;
  return -1;
}

// Speed in bit/s of a code, -1 when the code is not in the table.
constexpr int32_t SpeedOfCode(int code) {
  for (const SpeedRow& row : kSpeedTable)
    if (row.code == code) return row.speed;
  return -1;
}

}  // namespace Global
