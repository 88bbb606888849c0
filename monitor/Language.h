#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "modbus/Result.h"

class QTranslator;

namespace monitor {

// The monitor's two languages: its texts are written in Chinese, English
// comes from the translation embedded in the program.
enum class Language { Chinese, English };

// As stored in the settings ("zh", "en") and back; empty for anything else.
QString languageKey(Language l);
std::optional<Language> languageOfKey(const QString& key);

// The language the texts come out in now, as the installed translation says.
Language shownLanguage();
// An Error in the language shown.
QString describeShown(const modbus::Error& e);

// A text made again whenever the language changes (status lines, counts).
using Words = std::function<QString()>;

// Installs the monitor's own translation and Qt's (dialogs, message-box
// buttons) for one language. Qt then sends LanguageChange to every widget,
// and each page says its texts again. Removed again when this goes.
class Translations {
 public:
  Translations();
  ~Translations();
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

  // False when the monitor's English could not be loaded (the texts stay
  // Chinese then); a missing Qt translation only leaves its dialogs as Qt has them.
  bool use(Language l);
  Language language() const { return language_; }

 private:
  void removeAll();
  Language language_ = Language::Chinese;
  std::unique_ptr<QTranslator> own_;
  std::unique_ptr<QTranslator> qt_;
};

}  // namespace monitor
