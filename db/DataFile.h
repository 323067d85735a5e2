#pragma once
// Where the data file lives, and placing it from the embedded template.
#include <QByteArray>
#include <QString>

namespace korvalis::db {

inline constexpr int CSIDL_PERSONAL = 5;
inline constexpr const char *kDataFileName = "korvalis.dat";

// The Documents folder (created when missing) for CSIDL_PERSONAL; the empty text on
// failure or for any other identifier.
QString GetSpecialFolderPath(int folder);

// Appends one "/" unless the folder text already ends in "/" or "\\"; "" gives "/".
QString withSeparator(const QString &folder);

// Path of the data file inside the (already separated) folder.
QString dataFilePath(const QString &folderWithSeparator);

// True when a file called korvalis.dat exists in the folder, whatever its attributes.
bool dataFilePresent(const QString &folderWithSeparator);

// The template database's bytes, as embedded in the program.
QByteArray templateBytes();

// The key of the template (and so of every file placed from it) derived from the password
// and its salt when the program was built; empty when the program carries none. It opens
// no more than the password the program carries anyway.
QByteArray templateKey();

// Writes the template's bytes to path unless a file is already there. Throws DbError
// when the file cannot be written. Returns true when it wrote the file.
bool placeDataFile(const QString &path);

// The opening steps both programs take before they connect: the Documents folder, the
// separator rule, the template placed when no data file is there. Returns the data file's
// path. Throws DbError when the file cannot be written.
QString ensureDataFile();
// Where ensureDataFile() finds the data file, or places it; nothing is placed here.
QString dataFileLocation();

// The key of the data file (the build setting KORVALIS_DB_PASSWORD).
QByteArray databaseKey();

// Starts deriving the key of the data file in the Documents folder (of the template when
// the file is missing, as the template will be placed there) on a thread of its own, so
// that it is ready when the file is opened. Touches no file but reading its first bytes.
void prepareDataFileKey();

} // namespace korvalis::db
