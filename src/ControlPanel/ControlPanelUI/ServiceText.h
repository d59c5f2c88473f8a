#pragma once

#include <QString>

// Text from the service as the panel shows it, in the settings window and in balloons.
//
// Control characters are left out: fonts draw them as boxes. A line break (LF, CR or CR LF)
// stays one where the text may have lines and becomes a space where it may not; tab, vertical
// tab and form feed become a space. The bidi embedding, override and isolate controls are left
// out too: each would make the text shown in another order than it was sent ("exe.PDF" for
// "FDP.exe"), and one left open reorders what the panel shows after it. The text's own
// characters keep their direction, and the marks (LRM, RLM, ALM) stay.
enum class ServiceTextLines { Kept, Joined };

QString ShownServiceText(const QString& text, ServiceTextLines lines);
