#pragma once
// A file written beside its final name and moved there only when complete, so that a
// cancelled or failed write never leaves a partial file under the name the user chose.
#include <QString>

namespace korvalis::exporting {

class PartFile {
public:
    // Creates an empty hidden file in the target's folder. Throws std::runtime_error with
    // a message naming the target when that folder cannot be written.
    explicit PartFile(const QString &target);
    ~PartFile(); // removes the file unless committed
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    QString path() const { return m_path; }
    // Flushes the written file to disk and moves it over the target. Throws on failure.
    void commit();

private:
    QString m_target;
    QString m_path;
    bool m_committed = false;
};

// "Не удалось записать файл «name»: reason", the reason taken from errno when given.
[[noreturn]] void failWriting(const QString &target, int error);
[[noreturn]] void failWriting(const QString &target, const QString &reason);

} // namespace korvalis::exporting
