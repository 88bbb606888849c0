#pragma once
#include <QString>
#include <string_view>

namespace platform {

// The window's controls by name, as the logic below the window sees them.
// Text boxes, labels, buttons and lists; a list index of -1 means no selection.
class Controls {
 public:
  virtual ~Controls() = default;
  virtual QString text(std::string_view name) const = 0;
  virtual void setText(std::string_view name, const QString& text) = 0;
  // Appends to a text box's text and puts the caret at the end.
  virtual void appendText(std::string_view name, const QString& text) = 0;
  virtual int listIndex(std::string_view name) const = 0;
  // Chooses an entry (or none with -1); raises the list's Click like a pick.
  virtual void setListIndex(std::string_view name, int index) = 0;
  virtual int listCount(std::string_view name) const = 0;
  virtual QString listItem(std::string_view name, int index) const = 0;
  virtual bool isEnabled(std::string_view name) const = 0;
  virtual void setEnabled(std::string_view name, bool enabled) = 0;
};

}  // namespace platform
