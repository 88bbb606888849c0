#pragma once
#include <QColor>
#include <QString>

// What a tile or an overview cell shows of its alarms: the worst condition
// that still asks for attention, as the alarm engine has it.
namespace monitor {

enum class AlarmTone { Info, Minor, Major, Critical };

struct AlarmMark {
  QString condition;   // "高高", "断线", ...; empty: nothing to show
  AlarmTone tone = AlarmTone::Info;
  bool active = false;          // false: cleared, still waiting for "确认"
  bool unacknowledged = false;  // blinks
  bool any() const { return !condition.isEmpty(); }
  bool operator==(const AlarmMark&) const = default;
};

// One line of the "当前报警" table: an alarm that is active or waits for "确认".
struct AlarmRow {
  QString time, station, channel, condition, value, limit, state;
  AlarmMark mark;
  bool operator==(const AlarmRow&) const = default;
};

// One line of the "最近事件" table.
struct EventRow {
  QString time, what, station, channel, condition, value, limit;
};

// The fill of a cell in alarm, and the ink that reads on it.
QColor alarmFill(AlarmTone t);
QColor alarmInk(AlarmTone t);
// Cleared but not acknowledged: a paler fill of the same tone.
QColor alarmClearedFill(AlarmTone t);

// The fill a mark shows in the blink's phase `lit` (an acknowledged alarm
// does not blink); an invalid colour when the mark shows none. The ink
// that reads on that fill.
QColor markFill(const AlarmMark& m, bool lit);
QColor markInk(const AlarmMark& m, bool lit);

}  // namespace monitor
