#pragma once

#include <QString>

// The texts of the language dialog and of storing the language.
namespace i18n {

// The dialog's caption for a language code.
QString languageDialogCaption(int code);
// The English tooltip of the flag button that selects the language code index
// (0 to 8), whatever the current language; empty for any other index.
QString flagTooltip(int index);

// Shown when the language read back from the store differs from the one written;
// a single text whatever the language.
QString languageNotStoredMessage();
QString languageNotStoredTitle();

} // namespace i18n
