#include "db/DataFile.h"

#include "db/Database.h"
#include "db/KeyDerivation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>

// Q_INIT_RESOURCE may not be used inside a namespace. Calling it here also makes the
// linker take the template's object file out of the static library.
static void initTemplateResource()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(korvalis_template);
        return true;
    }();
    Q_UNUSED(done);
}

namespace korvalis::db {

namespace {

const char *kTemplateResource = ":/WEB/WEB";
const char *kTemplateKeyResource = ":/WEB/KEY"; // its derived key, in hex

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void writeFailed(const QString &path, const QString &why)
{
    throw DbError(QStringLiteral("Не удалось записать файл данных %1: %2").arg(shown(path), why));
}

// Syncs the folder entry after a new name appeared in it; best effort.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// For file systems without hard links: create the file exclusively and write it in
// place, removing it again when the write fails.
bool writeInPlace(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return false;
        writeFailed(path, out.errorString());
    }
    const bool ok = out.write(bytes) == bytes.size() && out.flush() && ::fsync(out.handle()) == 0;
    if (!ok) {
        const QString why = out.errorString();
        out.close();
        out.remove();
        writeFailed(path, why);
    }
    out.close();
    return true;
}

} // namespace

QString GetSpecialFolderPath(int folder)
{
    if (folder != CSIDL_PERSONAL)
        return QString();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QDir().mkpath(documents))
        return QString();
    return documents;
}

QString withSeparator(const QString &folder)
{
    if (folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder;
    return folder + u'/';
}

QString dataFilePath(const QString &folderWithSeparator)
{
    return folderWithSeparator + QLatin1String(kDataFileName);
}

bool dataFilePresent(const QString &folderWithSeparator)
{
    return QFileInfo(dataFilePath(folderWithSeparator)).isFile();
}

QByteArray templateBytes()
{
    initTemplateResource();
    QFile resource(QString::fromLatin1(kTemplateResource));
    if (!resource.open(QIODevice::ReadOnly))
        return QByteArray();
    return resource.readAll();
}

QByteArray templateKey()
{
    initTemplateResource();
    QFile resource(QString::fromLatin1(kTemplateKeyResource));
    if (!resource.open(QIODevice::ReadOnly))
        return QByteArray();
    return QByteArray::fromHex(resource.readAll().trimmed());
}

void prepareDataFileKey()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QByteArray templateSalt = templateBytes().left(kKdfSaltSize);
    QByteArray salt = fileSalt(dataFilePath(withSeparator(documents)));
    if (salt.isEmpty())
        salt = templateSalt;
    // A file placed from the template has its salt, and so the key derived at build time.
    if (salt.size() == kKdfSaltSize)
        DerivedKeys::prepare(databaseKey(), salt, salt == templateSalt ? templateKey() : QByteArray());
}

bool placeDataFile(const QString &path)
{
    const QByteArray bytes = templateBytes();
    if (bytes.isEmpty())
        writeFailed(path, QStringLiteral("в программе нет шаблона файла данных"));
    const QFileInfo target(path);
    if (target.exists() || target.isSymLink())
        return false;

    // The bytes go to a temporary file next to the target first and only a complete,
    // synced file gets the name: a kill half-way never leaves a half-written data file.
    // link() refuses an existing name, so nothing is ever replaced.
    const QString folder = target.absolutePath();
    QTemporaryFile temp(folder + QStringLiteral("/.korvalis.dat.XXXXXX"));
    if (!temp.open())
        writeFailed(path, temp.errorString());
    if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
        writeFailed(path, temp.errorString()); // the temporary file removes itself
    temp.close();

    if (::link(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) == 0) {
        syncFolder(folder);
        return true;
    }
    const int err = errno;
    if (err == EEXIST)
        return false;
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
        temp.remove();
        const bool written = writeInPlace(path, bytes);
        if (written)
            syncFolder(folder);
        return written;
    }
    writeFailed(path, QString::fromLocal8Bit(std::strerror(err)));
}

QString dataFileLocation()
{
    // Every file placed from the template has its salt: its key, derived when the program
    // was built, is known to whoever opens the file next, and never derived (or remembered).
    static const bool known = [] {
        const QByteArray salt = templateBytes().left(kKdfSaltSize);
        if (salt.size() == kKdfSaltSize)
            DerivedKeys::know(databaseKey(), salt, templateKey());
        return true;
    }();
    (void)known;
    return dataFilePath(withSeparator(GetSpecialFolderPath(CSIDL_PERSONAL)));
}

QString ensureDataFile()
{
    const QString path = dataFileLocation();
    if (!QFileInfo(path).isFile())
        placeDataFile(path);
    return path;
}

} // namespace korvalis::db
