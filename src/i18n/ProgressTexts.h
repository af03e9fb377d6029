#pragma once

#include "base/Controls.h"

#include <QString>

// How far a long piece of work is, as the window shows it beside its bar.
namespace i18n {

// The step by name and how far it is: the share done in percent when the total is
// known, the amount done otherwise ("Downloading: 42%", "Downloading: 123.5 kB"),
// in the language of code; English for the codes without a wording of their own.
QString progressText(base::ProgressStep step, qint64 done, qint64 total, int code);

} // namespace i18n
