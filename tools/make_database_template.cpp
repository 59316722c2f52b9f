// Builds the template working database from its schema: make_database_template SCHEMA OUT.
// The file is written beside OUT first and renamed, so a half-built template never stands.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_database_template SCHEMA OUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream schema;
  schema << in.rdbuf();
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string out = argv[2];
  std::string temp = out + ".tmp";
  std::remove(temp.c_str());
  sqlite3* db = nullptr;
  char* error = nullptr;
  bool ok = sqlite3_open(temp.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok)
    std::cerr << "cannot build " << out << ": " << (error ? error : sqlite3_errmsg(db)) << "\n";
  sqlite3_free(error);
  sqlite3_close(db);
  if (!ok || std::rename(temp.c_str(), out.c_str()) != 0) {
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
