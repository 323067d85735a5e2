#include "notices/DesktopNotices.h"

#include "collect/Modules.h"

#include <stdexcept>

namespace korvalis::notices {

namespace {
constexpr const char *kModule = "libkorvalis_notify.so";
} // namespace

std::unique_ptr<DesktopNotifier> desktopNotifier()
{
    try {
        void *module = openModule(kModule);
        const auto make = reinterpret_cast<KorvalisMakeNotifier>(moduleFunction(module, kModule, "korvalis_notifier"));
        return std::unique_ptr<DesktopNotifier>(make());
    } catch (const std::runtime_error &) {
        return nullptr; // a notice is a courtesy: without the module there is none
    }
}

} // namespace korvalis::notices
