#pragma once
#include <cstdint>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/TickSource.h"

class QMessageBox;

namespace platform {

// Lets pending window events run, then returns.
class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual void processPending() = 0;
};

enum class MessageIcon { Information, Warning, Critical };

// Modal message box with an OK button.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void show(const QString& text, const QString& title, MessageIcon icon) = 0;
};

// Text values by application, section and key.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual QString get(const QString& app, const QString& section, const QString& key,
                      const QString& defaultValue) = 0;
  virtual void save(const QString& app, const QString& section, const QString& key,
                    const QString& value) = 0;
};

// Opens a document or address with the shell's default handler.
class ShellOpener {
 public:
  virtual ~ShellOpener() = default;
  virtual void open(const QString& target, const QString& workingDir, int showMode) = 0;
};

// Production implementations.
class QtEventPump final : public EventPump {
 public:
  void processPending() override;
};

class QtMessageBoxes final : public MessageBoxes {
 public:
  void show(const QString& text, const QString& title, MessageIcon icon) override;
  // The box show() runs, not yet shown (tests look at it without a modal loop).
  static std::unique_ptr<QMessageBox> make(const QString& text, const QString& title, MessageIcon icon);
};

class IniPortSettings;

// The user's settings file, where QSettings keeps it with organisation and
// application both `app`: $XDG_CONFIG_HOME/<app>/<app>.conf, with the same
// fallbacks for reading (IniPortSettings::windowFiles). Users edit this file
// by hand, so a save changes the one value's bytes in place (IniEdit) and
// keeps the rest of the file as it was; the file is replaced whole (written
// beside it, then renamed) under QSettings' lock, so a reader never sees half
// a file, with the mode the file had (platform::replaceIniFile). A file that
// exists but cannot be read is left alone, and so is one the user made
// read-only (a warning on stderr says why the value was not saved).
class QtSettingsStore final : public SettingsStore {
 public:
  QtSettingsStore();
  ~QtSettingsStore() override;
  QString get(const QString& app, const QString& section, const QString& key,
              const QString& defaultValue) override;
  void save(const QString& app, const QString& section, const QString& key,
            const QString& value) override;

 private:
  IniPortSettings& reader(const QString& app);
  struct Reader {
    std::vector<std::string> files;
    std::unique_ptr<IniPortSettings> ini;
  };
  std::map<QString, Reader> readers_;
};

class QtShellOpener final : public ShellOpener {
 public:
  void open(const QString& target, const QString& workingDir, int showMode) override;
};

// The running executable's base name without extension ("qv64k").
QString applicationName();

}  // namespace platform
