#include "ControlPanel/ControlPanelUI/DesktopOpener.h"

#include <QDesktopServices>
#include <QString>

#include <cstdint>
#include <string>

#include "log/Log.h"
#include "platform/Shell.h"

namespace {

const char* const kSchemes[] = {"http", "https", "file"};

}  // namespace

DesktopOpener::DesktopOpener(QObject* parent) : QObject(parent) {
    // Qt finds the handler by the slot's name; there is no other form of this call.
    for (const char* scheme : kSchemes) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
}

DesktopOpener::~DesktopOpener() {
    for (const char* scheme : kSchemes) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
}

// Always as an address, a folder's too: the opener shows a file, where ShellOpen would run an
// executable one.
void DesktopOpener::open(const QUrl& url) {
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    const std::intptr_t result = corvane::platform::ShellOpen(address);
    if (result <= 32) {
        LOG_AT(corvane::log::Warning, "The desktop cannot open {}: {}", address,
               static_cast<long long>(result));
    }
}
