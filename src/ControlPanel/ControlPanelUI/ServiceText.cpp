/*
 * Copies a text one UTF-16 unit at a time, replacing or leaving out the units that would disturb
 * its display.
 */
#include "ControlPanel/ControlPanelUI/ServiceText.h"

namespace {

bool IsBidiControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

QString ShownServiceText(const QString& text, ServiceTextLines lines) {
    QString shown;
    shown.reserve(text.size());
    const QChar lineBreak = lines == ServiceTextLines::Kept ? QLatin1Char('\n') : QLatin1Char(' ');
    for (int i = 0; i < text.size(); ++i) {
        // Both halves of a surrogate pair lie outside the filtered ranges, so characters beyond 16
        // bits come through whole.
        const char16_t c = text[i].unicode();
        // Only the CR is skipped; the LF adds the break on the next pass.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            continue;  // CR LF is one line break
        }
        if (c == u'\n' || c == u'\r') {
            shown += lineBreak;
        } else if (c == u'\t' || c == u'\v' || c == u'\f') {
            shown += QLatin1Char(' ');
        } else if (!IsControl(c) && !IsBidiControl(c)) {
            shown += text[i];
        }
    }
    return shown;
}
