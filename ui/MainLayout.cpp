/*
 * Describes the main window and the splash window as constant tables with one row for each
 * control. BuildControls reads a table from top to bottom, creates a widget for each row and
 * records it under the row's name, and a later row finds its parent by that name. A frame
 * therefore has to come before its children: a parent name not yet recorded falls back to the
 * window, and the child lands at the wrong place. The main window's code reaches its controls by
 * the same names, so renaming a row means changing the code that looks it up.
 */
#include "ui/MainLayout.h"

namespace ui {
namespace {

using K = Kind;
// A null parent makes BuildControls skip the name lookup and put the row straight on the window,
// with left and top counted from the client area. With a named parent they count from that frame's
// corner. Combt, for example, has left 1200 inside Frame1, whose own left is 240: that gives 80
// pixels within a frame at 16 pixels, so 96 pixels from the window's edge. Moving a row to another
// parent means recalculating its left and top.
constexpr const char* W = nullptr;  // the window itself

// BuildControls splits this at each '|', and the position in the list counts from 0, so 9600 is
// position 5 and 115200 is position 11. The main window saves that position, not the speed, so
// inserting or reordering entries changes what an already saved number selects. A saved position
// of 12 or more is beyond the list and falls back to 0, which is 300. Opening the port turns the
// entry's text into a number, so an entry must consist of digits alone. A '|' at the end would add
// an empty entry.
constexpr const char* kSpeeds = "300|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200";
// Positions run from 0 to 15 while the captions run from 1 to 16, so CH5 sits at position 4.
// BuildControls leaves the list without a choice and Form_Load sets no position for it, so code
// that reads the position has to expect -1. The text CH1 here is only a list entry: looking up a
// control by the name "CH1" finds the text box in Frame3, because list entries are never recorded
// in the control map.
constexpr const char* kChannels = "CH1|CH2|CH3|CH4|CH5|CH6|CH7|CH8|CH9|CH10|CH11|CH12|CH13|CH14|CH15|CH16";
// This list belongs to the one editable combo, so its text may be typed as well as picked. Typed
// text is compared with whole entries, ignoring case and surrounding blanks: " pt100 " gives
// position 0, and "3w_pt100" gives 13. Two entries that differed only in case could not be told
// apart by typing, as the first match wins. The row's starting text is not an entry, so the combo
// counts as having no choice until one is picked or typed.
constexpr const char* kSensorTypes =
    "PT100|PT1000|K|J|R|S|T|E|B|N|+-100mV|RES|NTC|3W_PT100|3W_PT1000";
// The first two entries fill positions 0 and 1, which keeps the other speeds at the same positions
// as in kSpeeds: 1200 is position 2 and 9600 is position 5 in both. Dropping the fillers would
// shift each later speed by two. Because these two texts are equal, choosing by text finds
// position 0 first, so position 1 can be reached only by index or by the user's pick. The combo is
// not editable, so its position is read directly and the two stay distinct.
constexpr const char* kModuleSpeeds =
    "不支持|不支持|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200";

// clang-format off
constexpr ControlSpec kMain[] = {
  // name            kind         parent       left  top   width height  pt    bold  text                      entries        tooltip                                  flags
  {"Label5",         K::Label,    W,           225,  120,  9120, 615,  27.75, true, "QV64K/P/M 调试软件",     nullptr,       nullptr,                                 kPureBlue},
  {"Frame1",         K::Frame,    W,           240,  840,  3810, 1095, 9,    false, "通迅口",                 nullptr,       nullptr,                                 kNone},
  {"ComboPort",      K::DropList, "Frame1",    120,  240,  975,  300,  9,    false, nullptr,                  nullptr,       nullptr,                                 kNone},
  {"Combt",          K::DropList, "Frame1",    1200, 240,  1215, 330,  10.5, false, nullptr,                  kSpeeds,       "不支持43000",                           kNone},
  {"StopBit",        K::DropList, "Frame1",    2520, 240,  1215, 330,  10.5, false, nullptr,                  "1|2",         "PC端停止位不支持1.5位",                 kNone},
  {"Parity",         K::DropList, "Frame1",    2520, 600,  1215, 330,  10.5, false, nullptr,                  "None|Odd|Even", "校验",                                kNone},
  {"cmdClosePort",   K::Button,   "Frame1",    480,  600,  555,  345,  9,    false, "关闭",                   nullptr,       nullptr,                                 kNone},
  {"cmdOpenPort",    K::Button,   "Frame1",    1440, 585,  585,  345,  9,    false, "打开",                   nullptr,       nullptr,                                 kNone},
  {"Command1",       K::Button,   "Frame1",    4200, 225,  1335, 735,  9,    false, "自动查找",               nullptr,       "请先关闭串口",                          kHidden},
  {"Frame15",        K::Frame,    W,           4200, 1080, 975,  810,  10.5, false, "站地址",                 nullptr,       nullptr,                                 kNone},
  {"Slaveaddr",      K::TextBox,  "Frame15",   105,  315,  735,  375,  10.5, false, "0",                      nullptr,       "需要配置的设备的站地址，广播请用0",     kNone},
  {"Frame10",        K::Frame,    W,           5280, 1080, 1215, 810,  10.5, false, "通道选择",               nullptr,       nullptr,                                 kHighlight},
  {"CHx",            K::DropList, "Frame10",   120,  360,  975,  330,  10.5, false, nullptr,                  kChannels,     "传感器与模拟量共用通道选择",            kNone},
  {"Command83",      K::Button,   W,           6600, 1200, 1335, 495,  9,    false, "复位通信参数",           nullptr,       "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1", kNone},
  {"Command59",      K::Button,   W,           8040, 1080, 1335, 615,  14.25, false, "重启模块",              nullptr,       nullptr,                                 kNone},
  {"Frame3",         K::Frame,    W,           240,  2025, 2655, 900,  10.5, false, "实时温度(℃)",            nullptr,       nullptr,                                 kHighlight},
  {"CH1",            K::TextBox,  "Frame3",    120,  315,  1455, 375,  10.5, false, nullptr,                  nullptr,       nullptr,                                 kNone},
  {"Command8",       K::Button,   "Frame3",    1680, 315,  840,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame9",         K::Frame,    W,           240,  3120, 2655, 810,  10.5, false, "电阻值",                 nullptr,       nullptr,                                 kHighlight},
  {"resistance",     K::TextBox,  "Frame9",    105,  315,  1455, 375,  10.5, false, nullptr,                  nullptr,       nullptr,                                 kNone},
  {"Command11",      K::Button,   "Frame9",    1680, 315,  855,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame6",         K::Frame,    W,           240,  4200, 2655, 855,  10.5, false, "模块温度",               nullptr,       nullptr,                                 kNone},
  {"NtcTemp",        K::TextBox,  "Frame6",    120,  360,  1455, 375,  10.5, false, nullptr,                  nullptr,       "QV19P无此功能",                         kNone},
  {"Command25",      K::Button,   "Frame6",    1680, 360,  855,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame11",        K::Frame,    W,           240,  5280, 2655, 810,  10.5, false, "ID",                     nullptr,       nullptr,                                 kNone},
  {"random_ID",      K::TextBox,  "Frame11",   105,  315,  1455, 375,  10.5, false, nullptr,                  nullptr,       "随机ID，会重复",                        kNone},
  {"Command58",      K::Button,   "Frame11",   1680, 315,  855,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame2",         K::Frame,    W,           3240, 2040, 2895, 900,  10.5, false, "偏移值设置",             nullptr,       "(-12.8-12.7)",                          kHighlight},
  {"Command3",       K::Button,   "Frame2",    120,  360,  855,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"just1",          K::TextBox,  "Frame2",    1080, 360,  855,  375,  10.5, false, "0",                      nullptr,       "设置范围为(-12.8~12.7)",                kNone},
  {"Command2",       K::Button,   "Frame2",    2040, 360,  735,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame8",         K::Frame,    W,           3240, 3120, 2895, 855,  10.5, false, "K值设置",                nullptr,       nullptr,                                 kHighlight},
  {"Command13",      K::Button,   "Frame8",    1680, 0,    1095, 285,  9,    false, "set all CH",             nullptr,       nullptr,                                 kOnTop},
  {"Command10",      K::Button,   "Frame8",    75,   360,  735,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"Array_Rp",       K::TextBox,  "Frame8",    960,  360,  975,  375,  10.5, false, nullptr,                  nullptr,       "1-65535",                               kNone},
  {"Command9",       K::Button,   "Frame8",    2040, 360,  735,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"B_setmain",      K::Frame,    W,           3240, 4200, 2895, 855,  10.5, false, "B值设置",                nullptr,       nullptr,                                 kHighlight},
  {"Command14",      K::Button,   "B_setmain", 1680, 0,    1095, 285,  9,    false, "set all CH",             nullptr,       nullptr,                                 kOnTop},
  {"B_set",          K::Button,   "B_setmain", 75,   360,  735,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"Array_Bx",       K::TextBox,  "B_setmain", 960,  360,  975,  375,  10.5, false, nullptr,                  nullptr,       "1-65535",                               kNone},
  {"B_read",         K::Button,   "B_setmain", 2040, 360,  735,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame5",         K::Frame,    W,           3240, 5280, 2910, 855,  10.5, false, "站地址设置",             nullptr,       nullptr,                                 kNone},
  {"Command21",      K::Button,   "Frame5",    75,   360,  855,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"fhGPRSaddr",     K::TextBox,  "Frame5",    1035, 360,  855,  375,  10.5, false, nullptr,                  nullptr,       nullptr,                                 kNone},
  {"Command20",      K::Button,   "Frame5",    1935, 360,  855,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame4",         K::Frame,    W,           6480, 2040, 3135, 915,  10.5, false, "传感器类型设置",         nullptr,       nullptr,                                 kHighlight},
  {"Command26",      K::Button,   "Frame4",    135,  360,  735,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"Array_type_CH1", K::DropCombo,"Frame4",    990,  360,  1215, 330,  10.5, false, "请选择",                 kSensorTypes,  nullptr,                                 kNone},
  {"Command27",      K::Button,   "Frame4",    2295, 360,  750,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Command12",      K::Button,   W,           8400, 2040, 1095, 285,  9,    false, "set all CH",             nullptr,       nullptr,                                 kOnTop},
  {"Frame7",         K::Frame,    W,           6480, 3120, 3135, 855,  10.5, false, "波特率",                 nullptr,       nullptr,                                 kNone},
  {"Command6",       K::Button,   "Frame7",    120,  360,  735,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"bt",             K::DropList, "Frame7",    960,  360,  1215, 330,  10.5, false, nullptr,                  kModuleSpeeds, "PC端不支持43000",                       kNone},
  {"Command7",       K::Button,   "Frame7",    2280, 360,  735,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame24",        K::Frame,    W,           6480, 4200, 3135, 855,  10.5, false, "停止位",                 nullptr,       nullptr,                                 kNone},
  {"Command64",      K::Button,   "Frame24",   120,  360,  735,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"usart_stop",     K::DropList, "Frame24",   960,  360,  1215, 330,  10.5, false, nullptr,                  "1.0|1.5|2.0", "PC端不支持1.5，可使用2.0停止位测试",    kNone},
  {"Command65",      K::Button,   "Frame24",   2280, 360,  735,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame23",        K::Frame,    W,           6480, 5280, 3135, 795,  10.5, false, "校验",                   nullptr,       nullptr,                                 kNone},
  {"Command60",      K::Button,   "Frame23",   120,  240,  735,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"usart_PS",       K::DropList, "Frame23",   960,  240,  1215, 330,  10.5, false, nullptr,                  "NONE|ODD|EVEN", nullptr,                               kNone},
  {"Command57",      K::Button,   "Frame23",   2280, 240,  735,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"Frame12",        K::Frame,    W,           6480, 6240, 3135, 915,  10.5, false, "通道使能",               nullptr,       nullptr,                                 kHighlight},
  {"Command17",      K::Button,   "Frame12",   1920, 0,    1095, 285,  9,    false, "set all CH",             nullptr,       nullptr,                                 kOnTop},
  {"Command16",      K::Button,   "Frame12",   120,  360,  735,  375,  10.5, false, "设置",                   nullptr,       nullptr,                                 kNone},
  {"CH_EN",          K::DropList, "Frame12",   960,  360,  1215, 330,  10.5, false, nullptr,                  "关闭|开启",   nullptr,                                 kNone},
  {"Command15",      K::Button,   "Frame12",   2280, 360,  735,  375,  10.5, false, "读取",                   nullptr,       nullptr,                                 kNone},
  {"txtMonitor",     K::Monitor,  W,           225,  7320, 9330, 1605, 9,    false, "本软件不支持43000波特率\r\n", nullptr,  nullptr,                                 kNone},
  {"Command23",      K::Button,   W,           8400, 7200, 825,  330,  14.25, false, "CLR",                   nullptr,       nullptr,                                 kOnTop},
};

// Label1's caption is set when the window loads; labURL's text is the maker's
// address and is filled in by the window.
constexpr ControlSpec kSplash[] = {
  {"Frame1",         K::Frame,    W,           0,    9630, 12030, 1005, 0,   false, "版权信息",               nullptr,       nullptr,                                 kNone},
  {"Label1",         K::Label,    "Frame1",    135,  270,  7260, 285,  9,    false, nullptr,                  nullptr,       nullptr,                                 kNone},
  {"labURL",         K::Label,    "Frame1",    5190, 540,  2160, 180,  9,    false, nullptr,                  nullptr,       nullptr,                                 kNone},
};
// clang-format on

}  // namespace

// The span refers to the constant table itself, which lasts as long as the program, so callers may
// keep it and nothing is copied. Row order is also stacking order. Command12 is a child of the
// window that lies over the top edge of Frame4, and Command23 lies over the edge of txtMonitor, so
// both follow the control they cover. A kOnTop row is raised when it is created, but that lifts it
// only above the siblings that exist by then.
std::span<const ControlSpec> MainLayout() { return kMain; }
// This table also has a row named Frame1, as the main table does, so each window needs a control
// map of its own. In a shared map the first Frame1 would stay recorded, and the labels here would
// be created inside the other window's frame. The frame's size of 0 points makes BuildControls
// leave its font alone, so it takes the font it inherits, while both labels get 9 points. Their
// null text becomes an empty string, so they start blank.
std::span<const ControlSpec> SplashLayout() { return kSplash; }

}  // namespace ui
