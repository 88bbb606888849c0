#include "tests/support/Recorders.h"

#include <stdexcept>

namespace testsupport {

FakeControls::Control& FakeControls::at(std::string_view name) const {
  auto it = controls.find(name);
  if (it == controls.end()) throw std::out_of_range("no control " + std::string(name));
  return const_cast<Control&>(it->second);
}

}  // namespace testsupport
