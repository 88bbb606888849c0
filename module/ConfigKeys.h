#pragma once

// Every key of the configuration file, in one place.
namespace module::keys {

inline constexpr const char* kFormat = "format";
inline constexpr const char* kVersion = "version";
inline constexpr const char* kModel = "model";
inline constexpr const char* kSaved = "saved";
inline constexpr const char* kStation = "station";
inline constexpr const char* kBaud = "baud";
inline constexpr const char* kStopBits = "stop_bits";
inline constexpr const char* kParity = "parity";
inline constexpr const char* kChannels = "channels";
inline constexpr const char* kCh = "ch";
inline constexpr const char* kType = "type";
inline constexpr const char* kTypeCode = "type_code";
inline constexpr const char* kEnabled = "enabled";
inline constexpr const char* kOffset = "offset";
inline constexpr const char* kK = "k";
inline constexpr const char* kB = "b";

inline constexpr const char* kFormatName = "qv64k-config";
// Files of versions kMinVersion..kCurrentVersion are read; kCurrentVersion is written.
inline constexpr int kMinVersion = 1;
inline constexpr int kCurrentVersion = 1;

}  // namespace module::keys
