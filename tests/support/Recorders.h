#pragma once
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Seams.h"

namespace testsupport {

struct MessageCall {
  QString text, title;
  platform::MessageIcon icon;
};

// Records message boxes and returns at once; `onShow` runs while "open".
class RecordingMessageBoxes final : public platform::MessageBoxes {
 public:
  std::vector<MessageCall> shown;
  std::function<void(const MessageCall&)> onShow;
  void show(const QString& text, const QString& title, platform::MessageIcon icon) override {
    shown.push_back({text, title, icon});
    if (onShow) onShow(shown.back());
  }
};

struct ShellCall {
  QString target, dir;
  int showMode;
};

class RecordingShellOpener final : public platform::ShellOpener {
 public:
  std::vector<ShellCall> opened;
  void open(const QString& target, const QString& dir, int showMode) override {
    opened.push_back({target, dir, showMode});
  }
};

class MemorySettingsStore final : public platform::SettingsStore {
 public:
  std::map<QString, QString> values;  // "app/section/key"
  QString get(const QString& app, const QString& section, const QString& key,
              const QString& dflt) override {
    auto it = values.find(app + "/" + section + "/" + key);
    return it == values.end() ? dflt : it->second;
  }
  void save(const QString& app, const QString& section, const QString& key,
            const QString& value) override {
    values[app + "/" + section + "/" + key] = value;
  }
};

// Controls without a window: text boxes and lists by name. A list is made by
// addList(); setListIndex on it runs its click handler like a user's pick.
class FakeControls final : public platform::Controls {
 public:
  struct Control {
    QString text;
    std::vector<QString> items;
    bool isList = false;
    int index = -1;
    bool enabled = true;
    std::function<void()> onClick;
  };
  std::map<std::string, Control, std::less<>> controls;

  void addText(const std::string& name, const QString& text = {}) { controls[name].text = text; }
  void addList(const std::string& name, std::vector<QString> items) {
    Control& c = controls[name];
    c.isList = true;
    c.items = std::move(items);
  }
  Control& at(std::string_view name) const;
  // The main window's boxes and lists that the request cycle reads and fills,
  // each box holding `boxText` ("just1" "0", "Slaveaddr" "1" unless a blank is
  // asked for); bt's Click runs `btClick`, as the window routes it.
  void addRequestCycleControls(std::function<void()> btClick, const QString& boxText = {});

  QString text(std::string_view name) const override {
    const Control& c = at(name);
    if (c.isList) return c.index >= 0 ? c.items[static_cast<size_t>(c.index)] : c.text;
    return c.text;
  }
  void setText(std::string_view name, const QString& text) override { at(name).text = text; }
  void appendText(std::string_view name, const QString& text) override { at(name).text += text; }
  int listIndex(std::string_view name) const override { return at(name).index; }
  void setListIndex(std::string_view name, int index) override {
    Control& c = at(name);
    if (index < -1 || index >= static_cast<int>(c.items.size())) return;
    c.index = index;
    if (c.onClick) c.onClick();
  }
  int listCount(std::string_view name) const override { return static_cast<int>(at(name).items.size()); }
  QString listItem(std::string_view name, int index) const override {
    const Control& c = at(name);
    if (index < 0 || index >= static_cast<int>(c.items.size())) return {};
    return c.items[static_cast<size_t>(index)];
  }
  bool isEnabled(std::string_view name) const override { return at(name).enabled; }
  void setEnabled(std::string_view name, bool enabled) override { at(name).enabled = enabled; }
};

}  // namespace testsupport
