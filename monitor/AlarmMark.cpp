/*
 * Turns an alarm mark and the blink's phase into a cell's fill and ink, with one fixed colour per
 * tone from which the paler cleared fill is worked out.
 */
#include "monitor/AlarmMark.h"

namespace monitor {

QColor alarmFill(AlarmTone t) {
  switch (t) {
    case AlarmTone::Info: return {0x9c, 0xc8, 0xf0};
    case AlarmTone::Minor: return {0xff, 0xe0, 0x40};
    case AlarmTone::Major: return {0xff, 0x8c, 0x1a};
    case AlarmTone::Critical: return {0xd8, 0x1e, 0x1e};
  }
  return {0xd8, 0x1e, 0x1e};
}

QColor alarmInk(AlarmTone t) { return t == AlarmTone::Critical ? QColor(Qt::white) : QColor(Qt::black); }

QColor alarmClearedFill(AlarmTone t) {
  const QColor c = alarmFill(t);
  // Halfway to white: the tone stays recognisable, the fill reads as "over".
  return {(c.red() + 255) / 2, (c.green() + 255) / 2, (c.blue() + 255) / 2};
}

QColor markFill(const AlarmMark& m, bool lit) {
  if (!m.any()) return {};
  if (m.unacknowledged && !lit) return QColor(Qt::white);
  return m.active ? alarmFill(m.tone) : alarmClearedFill(m.tone);
}

QColor markInk(const AlarmMark& m, bool lit) {
  // Must agree with markFill(): the tone's ink goes only on its full fill, since Critical's white
  // could not be read on the white blink phase.
  const bool filled = m.any() && m.active && (lit || !m.unacknowledged);
  return filled ? alarmInk(m.tone) : QColor(Qt::black);
}

}  // namespace monitor
