/*
 * Lists the eight options as a table of member pointers, store names and check-box texts. Reading
 * and writing both walk that table, so each option is handled the same way in both directions.
 */
#include "base/ExtraOptions.h"

#include "base/SettingsStore.h"

namespace korvalis {

namespace {
const QString kSection = QStringLiteral("Korvalis");
}

const std::array<ExtraOptionInfo, kExtraOptionCount> &extraOptionInfos()
{
    // Built on the first call and kept for the program's life; both loops below follow the order
    // of these entries.
    static const std::array<ExtraOptionInfo, kExtraOptionCount> infos{{
        {&ExtraOptions::concurrentRequests, "ConcurrentRequests", QStringLiteral("Опрашивать сервисы одновременно"),
         QStringLiteral("Запросы одного сайта к разным сервисам идут вместе, к одному сервису — по одному.")},
        {&ExtraOptions::responsivePause, "ResponsivePause", QStringLiteral("Окно отвечает во время паузы"),
         QStringLiteral("Во время паузы между сайтами окно перерисовывается, остановка срабатывает сразу.")},
        {&ExtraOptions::skipBlockedServices, "SkipBlockedServices",
         QStringLiteral("Пропускать сервис, ограничивший доступ"),
         QStringLiteral("После трёх ответов «доступ ограничен» подряд сервис до конца сбора не опрашивается.")},
        {&ExtraOptions::keepReadFigures, "KeepReadFigures", QStringLiteral("Сохранять уже полученные за день"),
         QStringLiteral("Повторный сбор за тот же день не заменяет полученный показатель сбоем "
                        "(и показатели дополнительных источников).")},
        {&ExtraOptions::stopOnClose, "StopOnClose", QStringLiteral("Закрытие окна останавливает сбор"),
         QStringLiteral("Сбор заканчивается после текущего сайта, и программа закрывается.")},
        {&ExtraOptions::confirmDelete, "ConfirmDelete", QStringLiteral("Спрашивать перед удалением сайта"),
         QStringLiteral("Сайт и вся его история удаляются только после ответа «Да».")},
        {&ExtraOptions::refuseDuplicates, "RefuseDuplicates", QStringLiteral("Не добавлять сайт повторно"),
         QStringLiteral("Адрес, который уже есть в списке (без учёта регистра букв), не добавляется.")},
        {&ExtraOptions::acceptHttps, "AcceptHttps", QStringLiteral("Принимать адреса https://"),
         QStringLiteral("Сайт с https:// добавляется и опрашивается так же, как с http://.")},
    }};
    return infos;
}

ExtraOptions readExtraOptions(const SettingsStore &store)
{
    // Starts from the struct's defaults, and each default is passed to the store as 0 or 1. Since
    // keepReadFigures starts true, a missing or non-numeric KeepReadFigures reads as 1, which is
    // on. A stored 0 turns it off, and a stored 7 counts as on.
    ExtraOptions options;
    for (const ExtraOptionInfo &info : extraOptionInfos())
        options.*info.member =
            store.readInteger(kSection, QString::fromLatin1(info.settingName), options.*info.member ? 1 : 0) != 0;
    return options;
}

void writeExtraOptions(SettingsStore &store, const ExtraOptions &options)
{
    // Writes every option, changed or not, as 0 or 1. A failing write throws SettingsError from
    // the store and leaves the options after it unwritten.
    for (const ExtraOptionInfo &info : extraOptionInfos())
        store.writeInteger(kSection, QString::fromLatin1(info.settingName), options.*info.member ? 1 : 0);
}

} // namespace korvalis
