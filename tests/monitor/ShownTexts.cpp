/*
 * Walks a widget tree depth first, records each non-blank text with the path to its place, and can
 * then pick out the texts in the wrong language. shownTexts runs one Walker: widget() recurses
 * into child widgets, passes actions to actions(), which comes back to widget() for a submenu, and
 * passes item views to model(). They share one result list and one set of visited objects.
 * foreignTexts works on the finished list without touching the widgets, and listed() formats such
 * a list for a message.
 */
#include "tests/monitor/ShownTexts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTabBar>
#include <QAbstractAxis>

#include "monitor/ElidedLabel.h"

namespace monitortest {

namespace {

struct Walker {
  QStringList skip;
  std::vector<ShownText> out;
  QSet<const QObject*> seen;

  void add(const QString& where, const QString& text) {
    // Trimming serves the blank test alone; the text is stored with its own spaces.
    if (!text.trimmed().isEmpty()) out.push_back({where, text});
  }

  // Unnamed objects go by class name, so two unnamed labels under one parent share a path.
  static QString name(const QObject* o) {
    return o->objectName().isEmpty() ? QString::fromUtf8(o->metaObject()->className()) : o->objectName();
  }

  void actions(const QString& where, QAction* a) {
    // An action can sit in a menu and a toolbar at once; it is reported where it is met first.
    if (seen.contains(a)) return;
    seen.insert(a);
    if (skip.contains(a->objectName()) || (a->menu() && skip.contains(a->menu()->objectName()))) return;
    const QString at = where + "/" + name(a);
    add(at + ": text", a->text());
    // QAction makes a tooltip from its text when none is set, so one that equals the text without
    // "&" is not listed again.
    if (a->toolTip() != a->text().remove('&')) add(at + ": tooltip", a->toolTip());
    add(at + ": status tip", a->statusTip());
    if (QMenu* m = a->menu()) widget(at, m);
  }

  void model(const QString& where, QAbstractItemView* view) {
    QAbstractItemModel* m = view->model();
    if (!m) return;
    // Qt's default headers are plain section numbers; they are gathered too but pass both language
    // checks, having neither a letter nor a Chinese character.
    for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
      const int n = o == Qt::Horizontal ? m->columnCount() : m->rowCount();
      for (int i = 0; i < n; ++i)
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
          add(where + QStringLiteral(": header %1").arg(i), m->headerData(i, o, role).toString());
    }
    // The rows of a file list are the disk's names, not the program's words.
    if (qobject_cast<QFileSystemModel*>(m) || qobject_cast<QComboBox*>(view->parentWidget())) return;
    // Indexes are made without a parent, so these are the top-level rows; data that has no string
    // form becomes empty and add() drops it.
    for (int r = 0; r < m->rowCount(); ++r)
      for (int c = 0; c < m->columnCount(); ++c)
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
          add(where + QStringLiteral(": cell %1,%2").arg(r).arg(c), m->index(r, c).data(role).toString());
  }

  void widget(const QString& parent, QWidget* w) {
    if (seen.contains(w)) return;
    // Marked before descending, so a menu reached through its action is not walked again as a
    // child of its parent widget.
    seen.insert(w);
    if (skip.contains(w->objectName())) return;
    const QString at = parent.isEmpty() ? name(w) : parent + "/" + name(w);
    if (w->isWindow()) add(at + ": window title", w->windowTitle());
    add(at + ": tooltip", w->toolTip());
    add(at + ": status tip", w->statusTip());
    add(at + ": what's this", w->whatsThis());
    add(at + ": accessible name", w->accessibleName());
    add(at + ": accessible description", w->accessibleDescription());
    // Must come before the plain QLabel test: a label that cuts its text short keeps the whole
    // text apart from text().
    if (auto* e = dynamic_cast<monitor::ElidedLabel*>(w)) add(at + ": text", e->fullText());
    else if (auto* l = qobject_cast<QLabel*>(w)) add(at + ": text", l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(at + ": text", b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) add(at + ": title", g->title());
    if (auto* e = qobject_cast<QLineEdit*>(w)) add(at + ": placeholder", e->placeholderText());
    if (auto* s = qobject_cast<QSpinBox*>(w)) {
      add(at + ": prefix", s->prefix());
      add(at + ": suffix", s->suffix());
    }
    if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) {
      add(at + ": prefix", s->prefix());
      add(at + ": suffix", s->suffix());
    }
    // The special value belongs to the common base class, whereas prefix and suffix are declared
    // separately by the two spin box classes above.
    if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) add(at + ": special value", s->specialValueText());
    if (auto* t = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < t->count(); ++i) {
        add(at + QStringLiteral(": tab %1").arg(i), t->tabText(i));
        add(at + QStringLiteral(": tab tip %1").arg(i), t->tabToolTip(i));
      }
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) {
        add(at + QStringLiteral(": item %1").arg(i), c->itemText(i));
        add(at + QStringLiteral(": item tip %1").arg(i), c->itemData(i, Qt::ToolTipRole).toString());
      }
    if (auto* m = qobject_cast<QMenu*>(w)) add(at + ": title", m->title());
    if (auto* v = qobject_cast<QAbstractItemView*>(w)) model(at, v);
    // Chart and axes are graphics items, not child widgets, so the loop over children below would
    // miss their titles.
    if (auto* v = qobject_cast<QChartView*>(w); v && v->chart()) {
      add(at + ": chart title", v->chart()->title());
      for (QAbstractAxis* a : v->chart()->axes()) add(at + ": axis title", a->titleText());
    }
    for (QAction* a : w->actions()) actions(at, a);
    // Children include hidden widgets, so pages of unselected tabs are read without being opened.
    for (QObject* o : w->children())
      if (auto* child = qobject_cast<QWidget*>(o)) widget(at, child);
  }
};

}  // namespace

// The root must not be null; a root named in the skip list gives an empty result.
std::vector<ShownText> shownTexts(QWidget* root, const QStringList& skip) {
  Walker w{skip, {}, {}};
  w.widget(QString(), root);
  return w.out;
}

// One character is enough: "COM3：" counts because its full-width colon is U+FF1A, while "°C" does
// not.
bool hasChinese(const QString& s) {
  for (QChar c : s) {
    const char16_t u = c.unicode();
    // CJK ideographs, CJK punctuation (。，、：；“ are their forms), full-width forms.
    if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// For English the whole text is tested and identifiers play no part. For Chinese a text is
// reported once, with its first unknown word in brackets after the path.
std::vector<ShownText> foreignTexts(const std::vector<ShownText>& texts, monitor::Language language,
                                    const QStringList& identifiers) {
  std::vector<ShownText> out;
  // Units, the port and channel names, K and B, hex and the line's figures.
  static const QRegularExpression allowed(QStringLiteral(
      "^(COM\\d+|CH\\d*|K|B|ms|s|min|h|bit|mV|Hz|p95|CRC|0x[0-9A-Fa-f]+|[0-9A-F]{2,}|QV64K|P|M)$"));
  // A word needs a letter, so "9600" is none, while "COM3" and "0x1F" are each matched whole
  // against the allowed list.
  static const QRegularExpression word(QStringLiteral("[A-Za-z0-9_]*[A-Za-z][A-Za-z0-9_]*"));
  // A path starts at the beginning or after a space, bracket or colon; the slash in "ms/div"
  // starts none, so "div" is still checked.
  static const QRegularExpression path(QStringLiteral("(^|[\\s(:：])(/[^\\s]*)"));
  for (const ShownText& t : texts) {
    if (language == monitor::Language::English) {
      if (hasChinese(t.text)) out.push_back(t);
      continue;
    }
    // Shortcut marks go first, or the "O" of "打开(&O)" would count as an English word.
    QString rest = withoutMnemonic(t.text);
    rest.replace(path, QStringLiteral("\\1"));
    rest.replace(QRegularExpression(QStringLiteral("\\*\\.[A-Za-z]+")), QString());  // "*.json" of a file filter
    // A lone "C" is not on the allowed list, so the unit is removed whole.
    rest.replace(QStringLiteral("°C"), QString());
    for (auto it = word.globalMatch(rest); it.hasNext();) {
      const QString w = it.next().captured();
      if (!allowed.match(w).hasMatch() && !identifiers.contains(w)) {
        out.push_back({t.where + " [" + w + "]", t.text});
        break;
      }
    }
  }
  return out;
}

QString withoutMnemonic(QString s) {
  // The bracketed form must go first: once its "&" is gone, "(O)" no longer matches and would
  // stay.
  s.remove(QRegularExpression(QStringLiteral("\\(&[A-Za-z0-9]\\)")));
  // In "A && B" the second "&" is removed and the first stays, which leaves the literal "&" that
  // Qt shows.
  s.remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
  return s;
}

QString listed(const std::vector<ShownText>& texts) {
  QString s;
  for (const ShownText& t : texts) s += t.where + " = \"" + t.text + "\"\n";
  return s;
}

}  // namespace monitortest
