/*
 * Compares a source tree with a table of which library may use which, and reports what breaks it.
 * parseTable and parseTargets turn text into a Table and Targets, and check takes both with the
 * source root. It runs three passes: libraries missing from the table, quoted includes of the
 * sources on disk, then links between libraries. Each finding is a Violation, which describe turns
 * into one line of text.
 */
#include "tests/layering/LayerCheck.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace layering {

namespace {

// Splits at any whitespace, so a carriage return at the end of a line vanishes and a blank line
// gives an empty vector, which both parsers skip.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "platform/Timer.h" gives "platform"; a path without a slash, such as "Loop.h", gives an empty
// string.
std::string firstComponent(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A file that cannot be opened gives no lines, so cmakeLine then answers 0.
std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The line of `folder`/CMakeLists.txt where `command`(name ...) starts, 0 if none.
int cmakeLine(const fs::path& root, const std::string& folder, const std::string& command, const std::string& name) {
  // The last group ends the name: a search for "platform" does not stop at
  // "add_library(platform_core". The $ accepts a name that is the last thing on its line. Command
  // and name must share a line.
  const std::regex re("^\\s*" + command + "\\s*\\(\\s*" + name + "(\\s|\\)|$)");
  const auto lines = readLines(root / folder / "CMakeLists.txt");
  for (size_t i = 0; i < lines.size(); ++i)
    if (std::regex_search(lines[i], re)) return static_cast<int>(i + 1);
  return 0;
}

// The ending is compared with its dot and in its exact case.
bool isSource(const fs::path& p) {
  static const std::set<std::string> kEndings = {".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc"};
  return kEndings.count(p.extension().string()) > 0;
}

// The names come out in the set's sorted order, as "codec, platform_core". A library without an
// entry and one with an empty entry read the same.
std::string allowedText(const Table& table, const std::string& user) {
  const auto it = table.allowed.find(user);
  if (it == table.allowed.end() || it->second.empty()) return "nothing of ours";
  std::string out;
  for (const auto& u : it->second) out += (out.empty() ? "" : ", ") + u;
  return out;
}

}  // namespace

// A library may use itself without saying so. Permission is not passed on: with "app: sim" and
// "sim: codec", app may not use codec. A user without an entry may use only itself.
bool Table::mayUse(const std::string& user, const std::string& used) const {
  if (user == used) return true;
  const auto it = allowed.find(user);
  return it != allowed.end() && (it->second.count("*") || it->second.count(used));
}

bool parseTable(const std::string& text, Table& table, std::string& error) {
  // Filled apart and moved out at the end, so a failure leaves the caller's table as it was.
  Table t;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  std::vector<std::pair<int, std::string>> uses;  // checked once every name is known
  auto fail = [&](int n, const std::string& why) {
    error = "line " + std::to_string(n) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // The comment goes before the colon is looked for, so a colon inside a comment does not count.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (words(line).empty()) continue;
    const auto colon = line.find(':');
    // Without a colon the head stays empty; "a b: c" gives a head of two words. Both are refused.
    const auto head = words(line.substr(0, colon == std::string::npos ? 0 : colon));
    if (colon == std::string::npos || head.size() != 1) return fail(lineNo, "expected \"library: what it may use\"");
    const std::string name = head[0];
    const auto rest = words(line.substr(colon + 1));
    // A reserved word, not a library: such lines may repeat and add up, and their folders are not
    // checked against the library names.
    if (name == "unchecked") {
      t.unchecked.insert(rest.begin(), rest.end());
      continue;
    }
    if (t.allowed.count(name)) return fail(lineNo, name + " named twice");
    // Creates the entry even when nothing follows the colon, so "codec:" makes codec known with
    // nothing allowed.
    auto& set = t.allowed[name];
    for (const auto& w : rest) {
      set.insert(w);
      if (w != "*") uses.emplace_back(lineNo, w);
    }
  }
  // Reports n, the line of the use, since lineNo already stands at the end of the text.
  for (const auto& [n, w] : uses)
    if (!t.allowed.count(w)) return fail(n, w + " is no library of the table");
  table = std::move(t);
  return true;
}

// Lines may come in any order, because the first mention of a library creates its entry. For a
// repeated library or file line the last one wins. As in parseTable, the caller's object changes
// only on success.
bool parseTargets(const std::string& text, Targets& targets, std::string& error) {
  Targets t;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    const auto w = words(line);
    if (w.empty()) continue;
    // A path with a blank in it makes more than three words and is refused too.
    if (w.size() != 3) {
      error = "line " + std::to_string(lineNo) + ": expected three words";
      return false;
    }
    if (w[0] == "library") t.libraries[w[1]].folder = w[2];
    else if (w[0] == "file") t.owner[w[2]] = w[1];
    else if (w[0] == "link") t.libraries[w[1]].links.push_back(w[2]);
    else {
      error = "line " + std::to_string(lineNo) + ": unknown kind '" + w[0] + "'";
      return false;
    }
  }
  targets = std::move(t);
  return true;
}

std::string describe(const Violation& v) {
  return v.file + (v.line > 0 ? ":" + std::to_string(v.line) : std::string()) + ": " + v.message;
}

std::vector<Violation> check(const fs::path& root, const Table& table, const Targets& targets) {
  std::vector<Violation> out;
  // The folder of each library of the table, and the library a folder's
  // unlisted files belong to.
  std::map<std::string, std::string> folderOf;
  for (const auto& [name, uses] : table.allowed) {
    const auto t = targets.libraries.find(name);
    // A library that CMake did not export is taken to live in a folder of its own name.
    folderOf[name] = t != targets.libraries.end() ? t->second.folder : name;
  }
  // Two libraries may share a folder; the set has it walked once.
  std::set<std::string> folders;
  for (const auto& [name, folder] : folderOf) folders.insert(folder);
  // Serves both the including file and the included path, so two libraries in one folder are told
  // apart file by file.
  auto ownerOf = [&](const std::string& file) {
    if (const auto it = targets.owner.find(file); it != targets.owner.end()) return it->second;
    return firstComponent(file);
  };

  for (const auto& [name, lib] : targets.libraries) {
    // The added slash lets a folder of one part, such as "extra", come back whole instead of
    // empty.
    if (table.unchecked.count(firstComponent(lib.folder + "/")) || table.allowed.count(name)) continue;
    out.push_back({lib.folder + "/CMakeLists.txt", cmakeLine(root, lib.folder, "add_library", name),
                   "library " + name + " is not in the layering table"});
  }

  // Matches quoted includes at the start of a line, with blanks allowed around the #. Angle
  // brackets and lines that begin with // do not match.
  const std::regex include("^\\s*#\\s*include\\s*\"([^\"]+)\"");
  for (const std::string& folder : folders) {
    if (!fs::is_directory(root / folder)) continue;  // a library still to come
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root / folder))
      if (e.is_regular_file() && isSource(e.path())) files.push_back(e.path());
    // Directory iteration has no fixed order; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
      // Forward slashes on every platform, as the owner keys and firstComponent need.
      const std::string file = fs::relative(path, root).generic_string();
      const std::string user = ownerOf(file);
      const auto lines = readLines(path);
      for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_search(lines[i], m, include)) continue;
        const std::string used = m[1];
        const std::string top = firstComponent(used);
        const int lineNo = static_cast<int>(i + 1);
        if (top.empty()) continue;  // beside itself
        // Comes before the table is asked, so even a library with "*" may not include from an
        // unchecked folder.
        if (table.unchecked.count(top)) {
          out.push_back({file, lineNo, user + " may not include " + used + " (" + top + "/ is no library)"});
        } else if (folders.count(top)) {
          const std::string owner = ownerOf(used);
          if (!table.mayUse(user, owner))
            out.push_back(
                {file, lineNo,
                 user + " may not include " + used + " (" + owner + "); it may use " + allowedText(table, user)});
        } else if (fs::is_directory(root / top)) {
          // Reached only for a folder that exists below the root. An include such as
          // "gtest/gtest.h" finds none there and passes as foreign.
          out.push_back({file, lineNo, used + ": " + top + "/ is no library of the layering table"});
        }
      }
    }
  }

  for (const auto& [name, lib] : targets.libraries) {
    // Without an entry there is nothing to compare; links to names outside the table, such as
    // Threads::Threads, are passed over likewise.
    if (!table.allowed.count(name)) continue;
    for (const std::string& link : lib.links)
      if (table.allowed.count(link) && !table.mayUse(name, link))
        out.push_back({lib.folder + "/CMakeLists.txt", cmakeLine(root, lib.folder, "target_link_libraries", name),
                       name + " links " + link + "; it may use " + allowedText(table, name)});
  }
  return out;
}

}  // namespace layering
