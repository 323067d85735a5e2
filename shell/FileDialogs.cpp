#include "shell/FileDialogs.h"

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace korvalis {

namespace {

// "Книга Excel (*.xlsx)" -> "xlsx"; the empty text for "(*)".
QString suffixOf(const QString &filter)
{
    static const QRegularExpression first(QStringLiteral("\\(\\*\\.([^ )]+)"));
    const QRegularExpressionMatch m = first.match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Icons and type names from a file's name alone. The stock providers, and a desktop's own
// dialog, tell a file's type from its first bytes: listing Documents, they would open and
// close the data file and its -wal and -shm, and closing any descriptor of a file takes
// away the locks the database engine holds on it (db/FileLocks.h).
class NameOnlyIconProvider : public QAbstractFileIconProvider {
public:
    using QAbstractFileIconProvider::icon;

    QIcon icon(const QFileInfo &info) const override
    {
        if (info.isRoot())
            return icon(Drive);
        if (info.isDir())
            return icon(Folder);
        const QMimeType type = typeByName(info);
        const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        return themed.isNull() ? icon(File) : themed;
    }

    // The texts Qt's provider gives, a file's type told by its name.
    QString type(const QFileInfo &info) const override
    {
        if (info.isRoot())
            return QGuiApplication::translate("QAbstractFileIconProvider", "Drive");
        if (info.isFile()) {
            const QMimeType type = typeByName(info);
            return type.comment().isEmpty() ? type.name() : type.comment();
        }
        if (info.isDir())
            return QGuiApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms");
        if (info.isSymLink())
            return QGuiApplication::translate("QAbstractFileIconProvider", "Shortcut", "All other platforms");
        return QGuiApplication::translate("QAbstractFileIconProvider", "Unknown");
    }

private:
    QMimeType typeByName(const QFileInfo &info) const
    {
        const QList<QMimeType> types = m_types.mimeTypesForFileName(info.fileName());
        return types.isEmpty() ? m_types.mimeTypeForName(QStringLiteral("application/octet-stream")) : types.first();
    }

    QMimeDatabase m_types; // usable from the thread that gathers the listing, too
};

// Qt's own dialog, never the desktop's (which, in this process too, reads the files it
// lists), with the icons above. A new dialog starts listing its folder at once, with Qt's
// icons, before these can be set; without a folder given, it lists the folder of the last
// dialog, Documents: so it is made on the root folder and sent to its own one after.
class OwnFileDialog : public QFileDialog {
public:
    OwnFileDialog(QWidget *parent, const QString &caption)
        : QFileDialog(parent, caption, QDir::rootPath())
    {
        // Asked from the listing's own thread until the dialog's model is gone, which is
        // after anything of this class: one for the whole run, never destroyed.
        static NameOnlyIconProvider *const icons = new NameOnlyIconProvider;
        setOption(QFileDialog::DontUseNativeDialog);
        setIconProvider(icons);
    }
};

FileDialogs *&installed()
{
    static FileDialogs *dialogs = nullptr;
    return dialogs;
}

} // namespace

QString FileDialogs::openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                  const QString &filters)
{
    OwnFileDialog dialog(parent, caption);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filters);
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

QString FileDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                  const QString &filters)
{
    OwnFileDialog dialog(parent, caption);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filters);
    const QStringList list = dialog.nameFilters();
    if (!list.isEmpty())
        dialog.setDefaultSuffix(suffixOf(list.first()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString &filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

FileDialogs &fileDialogs()
{
    static FileDialogs real;
    return installed() ? *installed() : real;
}

void setFileDialogs(FileDialogs *dialogs)
{
    installed() = dialogs;
}

} // namespace korvalis
