// describeChinese(): the windows' words for an Error. The status and the
// exception come from the table of both languages (ErrorTexts.h); messages
// are built from a few phrases (modbus/, module/, the system's file errors),
// each with its Chinese form here, its figures carried over.
#include <cstdio>
#include <regex>

#include "modbus/Result.h"

namespace modbus {

namespace {

// One replacement step. `from` is searched for anywhere in the message unless it is anchored with
// ^ or $, and a match is replaced by `to`. The figures in the message survive because the pattern
// captures them and the replacement names them again as $1, $2 and so on.
struct Phrase {
  // Default ECMAScript grammar, so dots, brackets and parentheses meant literally must be escaped.
  // A leading " ?" takes in the blank before the phrase, since the replacement brings its own:
  // "COM3 is not open" becomes "COM3 未打开", with one blank and not two.
  std::regex from;
  // A std::regex_replace format, not plain text: a dollar sign starts a group reference. An
  // optional group that took no part in the match gives empty text, so the offset rule with
  // "(CH\d+ )?" serves messages with and without the channel in front. The pointer is not owned
  // and must outlive the list, as string literals do.
  const char* to;
};

// In order: longer phrases before the words they contain.
const std::vector<Phrase>& phrases() {
  // Builds the list at the first call and keeps it, because compiling this many patterns is slow
  // and all of them run over each message. C++ initialises a local static once even when several
  // threads arrive together, and the list is const afterwards. A malformed pattern is not found by
  // the compiler: it throws std::regex_error at that first call.
  static const std::vector<Phrase> p = [] {
    // Each rule works on what the earlier ones have left, not on the original message, so the
    // order matters. "at or above" stands before "above", "is not open" before "not open", and the
    // "an object with" phrases before the bare "an object": the shorter pattern would take its
    // part of the longer phrase and leave the rest in English. The rule for a final "a text" even
    // looks for "; 允许: ", which is there only after the "; allowed: " rule has run, so it must
    // stay below that one.
    const std::pair<const char*, const char*> rules[] = {
        // The master.
        {R"(station (\d+), no reply within (\d+) ms)", "站 $1 在 $2 ms 内没有回复"},
        {R"(station (\d+): reply cut short after (\d+) bytes)", "站 $1: 应答在 $2 字节后中断"},
        {R"(station (\d+): (\d+) bytes with no valid frame)", "站 $1: 收到 $2 字节, 没有有效的帧"},
        {R"(asked station (\d+), station (\d+) answered)", "询问站 $1, 站 $2 应答"},
        {R"(asked function (\d+), reply has (\d+))", "请求功能码 $1, 应答功能码 $2"},
        {R"(station (\d+), function (\d+))", "站 $1, 功能码 $2"},
        {R"(asked (\d+) registers, reply holds (\d+) bytes)", "请求 $1 个寄存器, 应答含 $2 字节"},
        {R"(^(\d+) bytes, 8 expected)", "$1 字节, 应为 8 字节"},
        {R"(^(\d+) bytes$)", "$1 字节"},
        {R"(echo (\S+) (\S+) does not match the request's (\S+) (\S+))", "回显 $1 $2 与请求的 $3 $4 不符"},
        {R"(start/count (\S+) (\S+) does not match the request's (\S+) (\S+))", "起始/数量 $1 $2 与请求的 $3 $4 不符"},
        {R"(function (\d+) is not supported)", "不支持功能码 $1"},
        {R"((\d+) bit/s is not a speed of the port)", "串口不支持 $1 bit/s"},
        {R"((\d+) stop bits: 1 or 2 allowed)", "$1 个停止位: 只允许 1 或 2"},
        {R"(request of (\d+) bytes is no frame)", "$1 字节的请求不是有效的帧"},
        {R"(read of (\d+) registers: 1\.\.125 allowed)", "读取 $1 个寄存器: 允许 1..125"},
        {R"(write of (\d+) registers: 1\.\.123 allowed)", "写入 $1 个寄存器: 允许 1..123"},
        {R"(read past register 0xFFFF)", "读取超出寄存器 0xFFFF"},
        {R"(write past register 0xFFFF)", "写入超出寄存器 0xFFFF"},
        {R"((COM\d+): line settings )", "$1: 线路设置"},
        {R"((COM\d+): modem lines )", "$1: 调制解调器信号线"},
        {R"((COM\d+): write timed out after (\d+) bytes)", "$1: 写入 $2 字节后超时"},
        {R"((COM\d+): write )", "$1: 写入"},
        {R"((COM\d+): read )", "$1: 读取"},
        {R"( ?is not open)", " 未打开"},
        {R"( ?not open)", " 未打开"},
        {R"( ?no such port)", " 不存在"},
        {R"( ?cannot be opened)", " 无法打开"},
        {R"( ?busy \(in use by another program\))", " 被其他程序占用"},
        {R"( ?setting not supported)", " 不支持该设置"},
        {R"( ?setting refused by the driver)", " 驱动拒绝该设置"},
        {R"( ?device gone \(hung up\))", " 设备已断开"},
        {R"( ?failed \((-?\d+)\))", " 失败 ($1)"},
        {R"( \((\d+) attempts\))", " (共尝试 $1 次)"},
        // The module client.
        {R"(channel (\d+): 1\.\.16)", "通道 $1: 允许 1..16"},
        {R"(offset (\S+): -3276\.8\.\.3276\.7 allowed)", "偏移值 $1: 允许 -3276.8..3276.7"},
        {R"(the port cannot follow this setting)", "串口无法跟随该设置"},
        {R"(: the port cannot follow the module there)", ": 串口无法跟随模块到该设置"},
        {R"(bus speed (\d+))", "总线波特率 $1"},
        {R"(stop-bit code (\d+): 0 \(1\), 1 \(1\.5\), 2 \(2\) allowed)", "停止位代码 $1: 允许 0 (1), 1 (1.5), 2 (2)"},
        {R"(parity code (\d+): 0 none, 1 odd, 2 even allowed)", "校验代码 $1: 允许 0 无, 1 奇, 2 偶"},
        {R"(1\.5 stop bits)", "1.5 个停止位"},
        {R"(^not read$)", "未读取"},
        {R"(^not connected$)", "未连接"},
        // Files.
        {R"(: exists \(not overwritten\))", ": 已存在 (未覆盖)"},
        {R"(: cannot be written \(temporary file (.*)\))", ": 无法写入 (临时文件 $1)"},
        {R"(: cannot be written)", ": 无法写入"},
        {R"(: cannot be read)", ": 无法读取"},
        {R"(: read failed)", ": 读取失败"},
        {R"(: write failed)", ": 写入失败"},
        {R"(No such file or directory)", "没有那个文件或目录"},
        {R"(Permission denied)", "权限不够"},
        {R"(No space left on device)", "设备上没有空间"},
        {R"(Read-only file system)", "只读文件系统"},
        {R"(Is a directory)", "是一个目录"},
        {R"(Not a directory)", "不是目录"},
        {R"(Disk quota exceeded)", "超出磁盘配额"},
        {R"(Input/output error)", "输入/输出错误"},
        {R"(File exists)", "文件已存在"},
        // The files a user hands in (plan, alarm file, configuration file):
        // "FILE: [module N: | channel N: ]FIELD = VALUE; allowed: WHAT".
        {R"(: module (\d+): )", ": 模块 $1: "},
        {R"(: channel (\d+): )", ": 通道 $1: "},
        {R"(: not a plan(;| =| \())", ": 不是调试计划$1"},
        {R"(: not an alarm file(;| =| \())", ": 不是报警文件$1"},
        {R"(: not a configuration(;| =| \())", ": 不是配置文件$1"},
        {R"(: not a qv64k-serve config(;| =| \())", ": 不是 qv64k-serve 配置$1"},
        {R"( missing; allowed: )", " 缺失; 允许: "},
        {R"(; allowed: )", "; 允许: "},
        {R"(larger than (\d+ MB|\d+ bytes))", "大于 $1"},
        {R"(JSON text \(parse error at line (\d+), column (\d+): )", "JSON 文本 (第 $1 行第 $2 列解析错误: "},
        {R"(JSON text \()", "JSON 文本 ("},
        {R"(nested (\d+) deep at most)", "嵌套最多 $1 层"},
        {R"(each key once in an object; (".*") is there twice)", "对象中每个键只出现一次; $1 出现了两次"},
        {R"(each of 1\.\.16 once; (\d+) is there twice)", "1..16 各一次; $1 出现了两次"},
        {R"(no such key; known: )", "没有这个键; 已知的键: "},
        {R"(a JSON object)", "一个 JSON 对象"},
        {R"(an object with baud, parity, stop_bits \(and port\))", "含 baud、parity、stop_bits (及 port)的对象"},
        {R"(an object with baud, parity, stop_bits)", "含 baud、parity、stop_bits 的对象"},
        {R"(an object with model, range, ranges, random_id)", "含 model、range、ranges、random_id 的对象"},
        {R"(an object of channel "1"\.\."16": \[low, high\])", "以通道 \"1\"..\"16\" 为键、值为 [low, high] 的对象"},
        {R"(channel keys "1"\.\."16")", "通道键 \"1\"..\"16\""},
        {R"(\[low, high\] in degrees, -3276\.8\.\.3276\.7, one decimal at most, low <= high)",
         "[low, high], 单位为度, -3276.8..3276.7, 最多一位小数, low <= high"},
        {R"(a configuration file's path \(relative to the plan\) or a qv64k-config object)",
         "配置文件的路径 (相对于调试计划)或一个 qv64k-config 对象"},
        {R"(a configuration file's path or object)", "配置文件的路径或对象"},
        {R"(a good configuration \()", "有效的配置 ("},
        {R"(values the module takes \()", "模块接受的值 ("},
        {R"((CH\d+ )?offset (\S+): the module takes -12\.8\.\.12\.7)", "$1偏移值 $2: 模块只接受 -12.8..12.7"},
        {R"((CH\d+ )?type code (\d+): the module takes )", "$1类型代码 $2: 模块只接受 "},
        {R"(sensor-type code (\d+): the module takes )", "传感器类型代码 $1: 模块只接受 "},
        {R"(a list of 1\.\.247 modules)", "1..247 个模块的列表"},
        {R"(an object with label, station, config \(and checks\))", "含 label、station、config (及 checks)的对象"},
        {R"(a label no other module has)", "其他模块没有用过的标签"},
        {R"(a station no other module has)", "其他模块没有用过的站号"},
        {R"(an object with ch, type, type_code, enabled, offset, k, b)", "含 ch、type、type_code、enabled、offset、k、b 的对象"},
        {R"(a list of 16 channels, ch 1\.\.16 once each)", "16 个通道的列表, ch 1..16 各一次"},
        {R"(16 entries \(the value shown is the number found\))", "16 项 (所示值为找到的项数)"},
        {R"(a number -3276\.8\.\.3276\.7 with at most one decimal)", "数值 -3276.8..3276.7, 最多一位小数"},
        {R"(a number -3276\.8\.\.3276\.7, one decimal at most)", "数值 -3276.8..3276.7, 最多一位小数"},
        {R"(a number 0\.\.1000, one decimal at most)", "数值 0..1000, 最多一位小数"},
        {R"(a number above 0, up to 10000 \(unit per minute\))", "大于 0、至多 10000 的数值 (单位每分钟)"},
        {R"(seconds (\d+)\.\.(\d+))", "$1..$2 秒"},
        {R"(an object with per_min \(and window_s\))", "含 per_min (及 window_s)的对象"},
        {R"(an object of hh, h, l, ll, rate: a severity)", "以 hh、h、l、ll、rate 为键、值为严重程度的对象"},
        {R"(a severity only for a rate the entry has)", "只能为该项已有的 rate 设严重程度"},
        {R"(a severity only for a limit the entry has \((\w+)\))", "只能为该项已有的限值设严重程度 ($1)"},
        {R"(an object with stations \(and channels\))", "含 stations (及 channels)的对象"},
        {R"(an object with channels and limits)", "含 channels 和限值的对象"},
        {R"(a list of station entries)", "站条目的列表"},
        {R"(a list of channel entries)", "通道条目的列表"},
        {R"(stations 1\.\.247 as a number or a list like "1-4,9")", "站号 1..247, 一个数或形如 \"1-4,9\" 的列表"},
        {R"(channels 1\.\.16 as a number or a list like "1-4,9")", "通道 1..16, 一个数或形如 \"1-4,9\" 的列表"},
        {R"(stations no other entry names \()", "其他条目没有列出的站号 ("},
        {R"(channels no other entry of the station names \()", "该站其他条目没有列出的通道 ("},
        {R"(\((\d+) is in (stations|channels)\[)", "($1 已在 $2["},
        {R"(at or above (\w+) \()", "不低于 $1 ("},
        {R"(above (\w+) \()", "高于 $1 ("},
        {R"((") or ("))", "$1 或 $2"},
        {R"( = \(again\); )", " = (重复); "},
        {R"( = \(array\); )", " = (数组); "},
        {R"( = \(object\); )", " = (对象); "},
        {R"(an integer (-?\d+)\.\.(-?\d+))", "整数 $1..$2"},
        {R"(a text, not empty)", "非空文本"},
        {R"(true or false)", "true 或 false"},
        {R"(an object)", "一个对象"},
        {R"(; 允许: a text$)", "; 允许: 文本"},
        {R"("none", "odd" or "even")", "\"none\"、\"odd\" 或 \"even\""},
        {R"((\d) or (\d))", "$1 或 $2"},
        {R"(, the code of )", ", 即 "},
        {R"(one of )", "以下之一: "},
        {R"(bus-speed code (\d+) has no speed to save)", "总线波特率代码 $1 没有可保存的速率"},
        {R"(stop-bit code (\d+) cannot be saved)", "停止位代码 $1 无法保存"},
        {R"(parity code (\d+) cannot be saved)", "校验代码 $1 无法保存"},
    };
    std::vector<Phrase> out;
    // Only the pointer `to` is copied. The array `rules` ends with the lambda, but the literals it
    // points to last as long as the program. Appending keeps the array's order, on which the
    // replacements depend.
    for (const auto& [from, to] : rules) out.push_back({std::regex(from), to});
    return out;
  }();
  return p;
}

}  // namespace

// Joins up to three parts: the words of the status, for an exception its code and words, and after
// a colon the translated message. Exception code 2 with the message "station 5, function 3" gives
// "异常 02 (非法数据地址): 站 5, 功能码 3". Text that no phrase matches is passed on as it came, so a message
// with new wording still appears, in English, until it gets a rule.
std::string describeChinese(const Error& e) {
  std::string out = statusTextChinese(e.status);
  if (e.status == Status::Exception) {
    char code[8];
    // The mask limits the number to two hex digits even for a negative or large int, so it fits
    // the buffer. The lookup of the words on the next line gets the unmasked code.
    std::snprintf(code, sizeof code, "%02X", e.exceptionCode & 0xFF);
    out += std::string(" ") + code + " (" + exceptionTextChinese(e.exceptionCode) + ")";
  }
  // With no message the text ends here, so no ": " is left hanging after the status.
  if (e.message.empty()) return out;
  std::string m;
  // Puts the message on one line before matching: "." in a pattern does not match a line break, so
  // the temporary file's "(.*)" would stop at one. Going byte by byte is fine for UTF-8, where the
  // bytes of a multi-byte character are never \n or \r.
  for (char c : e.message) m += (c == '\n' || c == '\r') ? ' ' : c;
  // Runs through the whole list without stopping at the first hit, as one message often holds
  // several phrases, and regex_replace changes every match of each. For "plan.json: module 2:
  // station missing; allowed: an integer 1..247" the module rule, the "missing" rule and the
  // integer rule each do their part, giving "plan.json: 模块 2: station 缺失; 允许: 整数 1..247".
  for (const Phrase& p : phrases()) m = std::regex_replace(m, p.from, p.to);
  return out + ": " + m;
}

}  // namespace modbus
