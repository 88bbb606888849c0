// The module's codes and values as data, and what differs between two configurations.
#include <gtest/gtest.h>

#include "module/ModuleConfig.h"
#include "module/ModuleMap.h"

using namespace module;

namespace {

// Checks each row in both directions, name to code and code to name, and by position, so
// reordering the sensor list fails here even if every lookup still works.
TEST(ModuleMap, SensorTypesByNameAndCode) {
  const struct {
    const char* name;
    uint16_t code;
  } table[] = {{"PT100", 0x00}, {"PT1000", 0x01}, {"K", 0x10},       {"J", 0x11},        {"R", 0x12},
               {"S", 0x13},     {"T", 0x14},      {"E", 0x15},       {"B", 0x16},        {"N", 0x17},
               {"+-100mV", 0x23}, {"RES", 0x1E},  {"NTC", 0x1F},     {"3W_PT100", 0x0B}, {"3W_PT1000", 0x0C}};
  // A fatal check, because the loop indexes sensorTypes() up to the table's size and would read
  // past the end of a shorter list.
  ASSERT_EQ(sensorTypes().size(), std::size(table));
  for (size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(sensorTypes()[i].name, table[i].name);  // the window's list order
    EXPECT_EQ(sensorCodeOf(table[i].name), table[i].code);
    EXPECT_EQ(sensorNameOf(table[i].code), table[i].name);
  }
  // Names match whatever their case, but only whole: "PT10" below finds nothing although "PT100"
  // begins with it.
  EXPECT_EQ(sensorCodeOf("ntc"), 0x1F);
  EXPECT_EQ(sensorCodeOf("3w_pt1000"), 0x0C);
  EXPECT_EQ(sensorCodeOf("PT10"), std::nullopt);
  EXPECT_EQ(sensorNameOf(0x02), std::nullopt);
  // A code without a name is shown in decimal: 0x63 is 6 * 16 + 3 = 99.
  EXPECT_EQ(typeText(0x63), "code 99");
}

// The unit of each type's value; a code the table lacks has none.
TEST(ModuleMap, UnitsFollowTheSensorType) {
  const struct {
    uint16_t code;
    const char* unit;
  } table[] = {{0x00, "°C"}, {0x01, "°C"}, {0x10, "°C"}, {0x11, "°C"}, {0x12, "°C"}, {0x13, "°C"},
               {0x14, "°C"}, {0x15, "°C"}, {0x16, "°C"}, {0x17, "°C"}, {0x23, "mV"}, {0x1E, "Ω"},
               {0x1F, "°C"}, {0x0B, "°C"}, {0x0C, "°C"}, {0x63, ""},   {0x02, ""}};
  for (const auto& t : table) EXPECT_EQ(unitOf(t.code), t.unit) << t.code;
  // Every type of the table has a unit.
  for (const SensorType& t : sensorTypes()) EXPECT_FALSE(unitOf(t.code).empty()) << t.name;
}

TEST(ModuleMap, FirmwareAndWhatAReadAsks) {
  // The high byte is the major number, the low byte the minor, padded to at least two digits:
  // 0x0205 gives "2.05", while 0xFF keeps all three digits.
  EXPECT_EQ(firmwareText(0x0100), "1.00");
  EXPECT_EQ(firmwareText(0x0205), "2.05");
  EXPECT_EQ(firmwareText(0xFFFF), "255.255");
  // The last register is first + count - 1: 0x00DC is 220, and 16 registers end at 235.
  EXPECT_EQ(readingText(0x00DC, 16), "reading the sensor types, registers 220..235");
  EXPECT_EQ(readingText(0x0028 + 15, 1), "reading the temperature of CH16, register 55");
  EXPECT_EQ(readingText(0x0000, 5), "reading the identity, registers 0..4");
  EXPECT_EQ(readingText(0x001E, 6), "reading the bus settings, registers 30..35");
  // A single register inside a channel block names its channel, counted from 1: offsets start at
  // 500, so 513 is index 13, CH14.
  EXPECT_EQ(readingText(0x0201, 1), "reading the offset of CH14, register 513");
  // A range that belongs to no known block is still described, by its register numbers alone.
  EXPECT_EQ(readingText(0x1000, 2), "reading registers 4096..4097");
}

TEST(ModuleMap, BusCodes) {
  const struct {
    uint16_t code;
    std::optional<int> baud;
  } speeds[] = {{0, std::nullopt}, {1, std::nullopt}, {2, 1200},   {5, 9600},   {8, 43000},
                {9, 56000},        {11, 115200},     {12, std::nullopt}};
  for (const auto& row : speeds) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(busSpeedOf(row.code), row.baud);
    // Codes without a speed have no baud to look up in reverse.
    if (row.baud) {
      EXPECT_EQ(busCodeOf(*row.baud), row.code);
    }
  }
  EXPECT_EQ(busCodeOf(7200), std::nullopt);
  EXPECT_EQ(stopBitsOf(1), 1.5);
  EXPECT_EQ(stopCodeOf(2.0), 2);
  EXPECT_EQ(stopCodeOf(3.0), std::nullopt);
  EXPECT_EQ(parityCodeOf("EVEN"), 2);
  EXPECT_EQ(parityNameOf(1), "odd");
  EXPECT_EQ(parityNameOf(3), std::nullopt);
}

TEST(ModuleMap, TemperatureText) {
  const struct {
    uint16_t reg;
    const char* text;
  } table[] = {{0x00EB, "23.5"}, {0x00E6, "23.0"}, {0xFFFB, "-0.5"}, {0x0000, "0.0"},
               {0x8000, "-3276.8"}, {0xF800, "fault"}, {0xF801, "-204.7"}, {0x7FFF, "3276.7"}};
  // Registers are signed tenths: 0xFFFB is -5, so "-0.5" must keep its sign although the whole
  // part is zero. Only 0xF800 (-2048) means a fault; its neighbour 0xF801 is the ordinary reading
  // -204.7.
  for (const auto& row : table) EXPECT_EQ(Temperature{asSigned(row.reg)}.text(), row.text) << row.reg;
}

TEST(ModuleMap, Identity) {
  // The model is packed two characters to a register, high byte first, and the zero low byte of
  // the third register adds nothing to the text. Firmware and channel count follow.
  const uint16_t k[5] = {0x5156, 0x3634, 'K' << 8, 0x0100, 16};
  const Identity a = decodeIdentity(k);
  EXPECT_EQ(a.model, "QV64K");
  EXPECT_EQ(a.firmware, 0x0100);
  EXPECT_EQ(a.channels, 16);
  EXPECT_TRUE(a.hasModuleTemperature());
  // Firmware and channel count equal those above, so the differing answer on module temperature
  // can only come from the model.
  const uint16_t p19[5] = {0x5156, 0x3139, 'P' << 8, 0x0100, 16};
  EXPECT_EQ(decodeIdentity(p19).model, "QV19P");
  EXPECT_FALSE(decodeIdentity(p19).hasModuleTemperature());
  // Registers that don't hold readable characters give a "?" and the three raw words in hex, so an
  // unknown device can still be reported.
  const uint16_t junk[5] = {0x0000, 0xFFFF, 0x1234, 0, 0};
  EXPECT_EQ(decodeIdentity(junk).model, "? 0000 FFFF 1234");
}

TEST(ModuleConfig, DifferencesInWritingOrder) {
  ModuleConfig have;
  ModuleConfig want = have;
  EXPECT_TRUE(differences(have, want, Scope::ChannelsAndComm).empty());
  want.channels[2].offsetTenths = -5;
  want.channels[0].typeCode = 0x10;
  want.channels[15].k = 65535;
  want.comm.station = 7;
  want.comm.busSpeedCode = 6;
  want.comm.parityCode = 2;

  // The narrower scope leaves out the three bus changes made above.
  const auto channels = differences(have, want, Scope::Channels);
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[0].field, "type");
  // Channel numbers here count from 0, unlike the CH texts, which count from 1.
  EXPECT_EQ(channels[0].channel, 0);
  EXPECT_EQ(channels[0].have, "PT100");
  EXPECT_EQ(channels[0].want, "K");
  EXPECT_EQ(channels[0].address, 0x00DC);
  EXPECT_EQ(channels[1].field, "offset");
  EXPECT_EQ(channels[1].address, 0x01F6);
  // The value is the raw register word, -5 in two's complement, while the want text shows it in
  // degrees.
  EXPECT_EQ(channels[1].value, 0xFFFB);
  EXPECT_EQ(channels[1].want, "-0.5");
  EXPECT_EQ(channels[2].field, "k");
  EXPECT_EQ(channels[2].address, 0x0613);

  const auto all = differences(have, want, Scope::ChannelsAndComm);
  ASSERT_EQ(all.size(), 6u);
  // Bus settings after the channels; the station last, since each one
  // changes how the next request must be sent.
  EXPECT_EQ(all[3].field, "parity");
  EXPECT_EQ(all[3].want, "even");
  EXPECT_EQ(all[4].field, "baud");
  EXPECT_EQ(all[4].have, "9600");
  EXPECT_EQ(all[4].want, "19200");
  EXPECT_EQ(all[5].field, "station");
  // The station has the lowest address of the bus settings, 30, yet comes last: sorting by address
  // would break the order.
  EXPECT_EQ(all[5].address, 0x001E);
  EXPECT_EQ(all[5].value, 7);
}

}  // namespace
