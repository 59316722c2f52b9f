#pragma once

#include <string>

// Where the program keeps its working database, and the files that stand beside it.
namespace lexitally::engine {

inline constexpr const char* kTemplateDatabase = "dbBlank.mdb";
inline constexpr const char* kWorkingDatabase = "dbData.mdb";

// The machine's folder for application data that stands in for the shared application
// data folder: $XDG_DATA_HOME, else ~/.local/share. The empty text when neither is known.
std::string DataFolderBase();

// base + "/Tarnwell/Lexitally" and the working database in it.
std::string DataFolderPath(const std::string& base);
std::string WorkingDatabasePath(const std::string& base);

// The program's folder of read-only data (the samples, the template database, the
// pointers): "../share/lexitally" from the running executable in an installed tree,
// wherever its prefix is, else the executable's own folder, as in the build tree.
std::string ApplicationFolder();

// ApplicationFolder() for an executable in `executableFolder`.
std::string ProgramDataFolder(const std::string& executableFolder);

// Makes the DataFolder ready, one step at a time as start-up reports them: create
// "Tarnwell" when missing, create "Lexitally" in it when missing, copy the template
// when the working database is missing or an empty file. Any other existing working
// database is never replaced; the copy is written whole under a temporary name first.
// Each throws std::system_error.
void CreateTarnwellFolder(const std::string& base);
void CreateLexitallyFolder(const std::string& base);
void CopyTemplateDatabase(const std::string& base, const std::string& applicationFolder);

}  // namespace lexitally::engine
