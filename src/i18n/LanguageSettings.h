#pragma once

#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "settings/basRegistry.h"

#include <functional>

namespace i18n {

// The stored language: read at start-up, written when a flag is chosen.
class LanguageSettings {
public:
    LanguageSettings(basRegistry::Store &store, base::Session &session, base::MessageBoxes &messages);

    // Sets intLanguage from the store; while "FirstRun" holds anything, shows the
    // language dialog (showDialogModal returns when it has closed) and stores the
    // choice.
    void LoadLanguage(const std::function<void()> &showDialogModal);
    // Sets intLanguage from the stored language when one is stored; changes nothing
    // in the store (for programs without the language dialog).
    void ReadStoredLanguage();
    // Stores intLang, confirms it by reading back, makes it the language and
    // re-applies the window texts.
    void SaveLanguage(qint16 intLang, const std::function<void()> &setFormText);

private:
    basRegistry::Store &store_;
    base::Session &session_;
    base::MessageBoxes &messages_;
};

} // namespace i18n
