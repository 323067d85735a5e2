#include "shell/FileDialogs.h"

#include <QFileDialog>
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

FileDialogs *&installed()
{
    static FileDialogs *dialogs = nullptr;
    return dialogs;
}

} // namespace

QString FileDialogs::openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                  const QString &filters)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filters);
}

QString FileDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                  const QString &filters)
{
    QFileDialog dialog(parent, caption);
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
