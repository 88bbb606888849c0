#pragma once
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layering {

// tests/layering/layers.txt: "library: what it may use" lines.
struct Table {
  std::map<std::string, std::set<std::string>> allowed;  // "*": anything
  std::set<std::string> unchecked;                       // folders, from "unchecked:"
  bool mayUse(const std::string& user, const std::string& used) const;
};
// False with `error` ("line N: ...") on a malformed line, a library named
// twice or a use of a library the table does not name.
bool parseTable(const std::string& text, Table& table, std::string& error);

// What CMake knows of a library: its folder (relative to the source root),
// its files (relative paths) and what it links.
struct Library {
  std::string folder;
  std::vector<std::string> links;
};
struct Targets {
  std::map<std::string, Library> libraries;
  std::map<std::string, std::string> owner;  // file -> library
};
// "library NAME FOLDER", "file NAME PATH" and "link NAME OTHER" lines.
bool parseTargets(const std::string& text, Targets& targets, std::string& error);

struct Violation {
  std::string file;  // relative to the source root
  int line = 0;      // 0: the file as a whole
  std::string message;
};
// "file:line: message".
std::string describe(const Violation& v);

// Every #include "folder/..." of every file in the table's folders below
// `root`, and every link of a library: each against the table.
std::vector<Violation> check(const std::filesystem::path& root, const Table& table, const Targets& targets);

}  // namespace layering
