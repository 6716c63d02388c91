// A reference table of tests/data/golden: tab-separated, its first line the column names. Each
// row comes back as its fields by column name. A table that cannot be opened, or a row with more or
// fewer fields than there are names, throws, so that a damaged table never reads as a shorter one.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo::testing_data {

using TableRow = std::map<std::string, std::string>;

inline std::vector<std::string> tabFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream text(line);
  for (std::string field; std::getline(text, field, '\t');) fields.push_back(field);
  return fields;
}

inline std::vector<TableRow> readGoldenTable(const std::string& path) {
  std::ifstream table(path);
  if (!table.good()) throw std::runtime_error("cannot read " + path);
  std::string line;
  std::getline(table, line);
  const std::vector<std::string> columns = tabFields(line);
  std::vector<TableRow> rows;
  while (std::getline(table, line)) {
    const std::vector<std::string> fields = tabFields(line);
    if (fields.size() != columns.size()) throw std::runtime_error(path + ": a row of " + line);
    TableRow row;
    for (size_t i = 0; i < columns.size(); ++i) row[columns[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// The number a field starts with ("6 MB memory" gives 6).
inline uint64_t leadingNumber(const std::string& field) { return std::stoull(field); }

}  // namespace zarvo::testing_data
