/*
 * Looks up the windowless controls by name and stocks them with the boxes and lists that the
 * request cycle works on.
 */
#include "tests/support/Recorders.h"

#include <stdexcept>

namespace testsupport {

FakeControls::Control& FakeControls::at(std::string_view name) const {
  auto it = controls.find(name);
  if (it == controls.end()) throw std::out_of_range("no control " + std::string(name));
  // The lookup is const so that the const getters share it with the setters, which write through
  // this reference.
  return const_cast<Control&>(it->second);
}

void FakeControls::addRequestCycleControls(std::function<void()> btClick, const QString& boxText) {
  for (const char* box : {"CH1", "resistance", "NtcTemp", "random_ID", "Array_Rp", "Array_Bx", "fhGPRSaddr",
                          "txtMonitor"})
    addText(box, boxText);
  addText("just1", boxText.isEmpty() ? QStringLiteral("0") : boxText);
  addText("Slaveaddr", boxText.isEmpty() ? QStringLiteral("1") : boxText);
  std::vector<QString> channels;
  for (int i = 1; i <= 16; ++i) channels.push_back(QStringLiteral("CH%1").arg(i));
  addList("CHx", channels);
  // Code works with positions, so the two refused entries must stay: they make 9600 position 5.
  addList("bt", {"不支持", "不支持", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600",
                 "115200"});
  addList("usart_stop", {"1.0", "1.5", "2.0"});
  addList("usart_PS", {"NONE", "ODD", "EVEN"});
  addList("CH_EN", {"关闭", "开启"});
  addList("Array_type_CH1", {"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N", "+-100mV", "RES", "NTC",
                             "3W_PT100", "3W_PT1000"});
  // Needs the addList("bt") above, because at() throws for a name not yet added.
  at("bt").onClick = std::move(btClick);
}

}  // namespace testsupport
