// Writes the reference of natives (docs/natives.md) from the package rows, in
// registration order: build/natives_doc > docs/natives.md
#include <cstdio>
#include <string>

#include "host/machine.hpp"

namespace {

// A table cell: the text with its '|' escaped.
std::string cell(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; p++) {
    // Escapes each '|' so a description cannot split its Markdown row. Null text gives an empty
    // cell.
    if (*p == '|') out += '\\';
    out += *p;
  }
  return out;
}

const char* kindName(int kind) {
  switch (kind) {
    case velta::NATIVE_TYPE: return "type";
    case velta::NATIVE_CONSTANT: return "constant";
    case velta::NATIVE_FIELD: return "field";
    case velta::NATIVE_CONSTRUCTOR:
    // Both constructor kinds share one label.
    case velta::NATIVE_CONSTRUCTOR0: return "constructor";
    default: return "function";
  }
}

}  // namespace

int main() {
  std::printf(
      "# Natives\n\n"
      "Every native function, constant, type, field and constructor that programs see, by package in\n"
      "registration order (the order of `vlt -dump`). Generated from the package rows by\n"
      "`build/natives_doc > docs/natives.md`; a test fails when this file is out of date.\n");
  for (const velta::NativePackage* package : velta::nativePackages()) {
    // A package with no rows, such as the window group, gets no section.
    if (package->rows.empty()) continue;
    std::printf("\n## %s\n\n| name | kind | type | description |\n|---|---|---|---|\n", package->name);
    for (const velta::NativeRow& row : package->rows) {
      // A type row shows row.type in the name column with an empty type column. Every other row
      // shows its name, and its type in backticks.
      bool type = row.kind == velta::NATIVE_TYPE;
      std::printf("| `%s` | %s | %s | %s |\n", cell(type ? row.type : row.name).c_str(), kindName(row.kind),
                  type ? "" : ("`" + cell(row.type) + "`").c_str(), cell(row.doc).c_str());
    }
  }
  return 0;
}
