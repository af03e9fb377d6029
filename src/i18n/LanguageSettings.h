#pragma once

#include "base/Session.h"
#include "settings/basRegistry.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <span>

namespace i18n {

// The stored language: read at start-up, written when a flag is chosen.
class LanguageSettings {
public:
    // tellNotStored: the front end tells the owner that a chosen language could not be
    // stored, before the language is applied.
    LanguageSettings(basRegistry::Store &store, base::Session &session, std::function<void()> tellNotStored = {});

    // Sets intLanguage from the store; while "FirstRun" holds anything, and while no
    // language is stored, shows the language dialog (showDialogModal returns when it
    // has closed) and stores the choice, 0 when none was made.
    void LoadLanguage(const std::function<void()> &showDialogModal);
    // Sets intLanguage from the stored language when one is stored; changes nothing
    // in the store (for programs without the language dialog).
    void ReadStoredLanguage();
    // Stores intLang, confirms it by reading back, makes it the language and
    // re-applies the window texts.
    void SaveLanguage(qint16 intLang, const std::function<void()> &setFormText);
    // The stored language code; nothing when no value that reads as one is stored.
    std::optional<qint16> storedLanguage();

private:
    basRegistry::Store &store_;
    base::Session &session_;
    std::function<void()> tellNotStored_;
};

// The code of the first of the desktop's languages, in the order the desktop prefers
// them (QLocale::uiLanguages: "fr-FR", "sv-FI", "en"), that is one of offered;
// nothing when none is.
std::optional<qint16> desktopLanguage(const QStringList &uiLanguages, std::span<const qint16> offered);

} // namespace i18n
