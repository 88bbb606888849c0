#pragma once
#include <QString>

// Every text the buttons and the reply handling show, in one place.
namespace protocol::Messages {

inline QString PortClosed() { return QStringLiteral("串口未打开!"); }
inline QString ChooseChannel() { return QStringLiteral("请先选择通道"); }
inline QString ChooseEntry() { return QStringLiteral("请先选择\r\n"); }
inline QString ChooseType() { return QStringLiteral("请先选择类型\r\n"); }
inline QString ResetDone() { return QStringLiteral("复位成功"); }

// A box that a button converts holds no usable number.
inline QString BadNumber(const QString& field, const QString& range) {
  return QStringLiteral("“%1”输入无效，请输入%2之间的数字").arg(field, range);
}

// Monitor labels.
inline QString SentLabel() { return QStringLiteral("发送: "); }
inline QString ReceivedLabel() { return QStringLiteral("接收: "); }
// Added after an exception reply: the module refused the request.
inline QString ExceptionCode(int code) {
  return QStringLiteral("异常码: %1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace protocol::Messages
