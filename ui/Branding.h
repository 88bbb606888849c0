#pragma once
#include <QString>

// The maker shown in captions, the splash screen and its link; kept here alone.
namespace branding {

inline const QString kMakerName = QStringLiteral("示例仪表");
inline const QString kMakerAddress = QStringLiteral("www.qv64k.example");

// Caption of the main window: title, maker's address, version.
inline QString MainCaption() {
  return QStringLiteral("QV64K/P/M 热电偶型 调试软件") + ' ' + kMakerAddress + ' ' + QStringLiteral("V1.1");
}

// Caption of the splash screen's Label1.
inline QString SplashCaption() {
  return QStringLiteral("QV64K/P/M 温度变送模块调试软件") + ' ' + kMakerName + ' ' + QStringLiteral("V1.0");
}

}  // namespace branding
