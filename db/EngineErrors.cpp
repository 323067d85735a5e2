/*
 * Maps an engine result code to the message the user reads. The primary code picks the case: the
 * common failures get a fixed Russian text alone, while a constraint failure and any unlisted code
 * keep the engine's own text after a Russian lead.
 */
#include "db/EngineErrors.h"

#include "db/BusyTimeout.h"

#include <sqlite3.h>

namespace korvalis::db {

QString engineErrorText(int resultCode, const QString &engineText)
{
    // Masking with 0xff keeps the primary code, so an extended code such as SQLITE_BUSY_SNAPSHOT
    // or an SQLITE_IOERR variant falls into its primary case here.
    switch (resultCode & 0xff) {
    // The seconds come from integer division, so a wait of 2500 ms would read as 2 s.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // Every connection waits kBusyTimeoutMs for the other's lock before this.
        return QStringLiteral("Файл данных занят другой программой: она не освободила его за %1 с "
                              "(это может быть korvalis-cli или вторая копия Korvalis). Повторите позже")
            .arg(kBusyTimeoutMs / 1000);
    case SQLITE_NOTADB:
        return QStringLiteral("Файл данных повреждён или защищён другим паролем");
    case SQLITE_CORRUPT:
        return QStringLiteral("Файл данных повреждён");
    case SQLITE_FULL:
        return QStringLiteral("На диске не хватает места для файла данных");
    case SQLITE_READONLY:
        return QStringLiteral("Файл данных открыт только для чтения: изменения в него не записываются");
    case SQLITE_IOERR:
        return QStringLiteral("Ошибка чтения или записи файла данных: диск или файловая система не "
                              "выполнили операцию");
    case SQLITE_CANTOPEN:
        return QStringLiteral("Файл данных не удаётся открыть: нет доступа к нему или к его папке");
    case SQLITE_PERM:
        return QStringLiteral("Нет прав на эту операцию с файлом данных");
    case SQLITE_CONSTRAINT:
        // The engine's text follows, as the lead alone would not say which constraint refused the
        // write.
        return QStringLiteral("Файл данных не принял запись: ") + engineText;
    case SQLITE_NOMEM:
        return QStringLiteral("Недостаточно памяти для работы с файлом данных");
    default:
        return QStringLiteral("Ошибка файла данных: ") + engineText;
    }
}

} // namespace korvalis::db
