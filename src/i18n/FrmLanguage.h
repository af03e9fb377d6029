#pragma once

#include "base/Session.h"
#include "LanguageSettings.h"

#include <QDialog>
#include <QIcon>
#include <QLocale>
#include <QStringList>

#include <array>
#include <functional>

class QAbstractButton;

namespace i18n {

// The language dialog: one flag button per language code. A click on a flag
// stores that language, re-applies the window texts and closes the dialog; the
// close box changes nothing. It has no owner and is shown modally.
class FrmLanguage : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLanguageCount = 9;

    // setFormText applies the window texts of the chosen language to the main
    // window; windowIcon is the program's icon; desktopLanguages are the desktop's
    // languages in the order it prefers them, of which the dialog offers the first it
    // has while no language is stored.
    FrmLanguage(const base::Session &session, LanguageSettings &settings, std::function<void()> setFormText,
                const QIcon &windowIcon, QStringList desktopLanguages = QLocale::system().uiLanguages());

    // Shows a new dialog modally and returns when it has closed.
    static void showModal(const base::Session &session, LanguageSettings &settings,
                          const std::function<void()> &setFormText, const QIcon &windowIcon);

    // The flag button that selects language code index (0 to 8).
    QAbstractButton *cmdLanguage(int index) const;
    // The language whose flag holds the focus when the dialog opens, so that Enter or
    // the space bar picks it: the stored language while one is stored and the dialog
    // offers it, else the first of the desktop's languages that the dialog offers,
    // else English.
    int preselectedLanguage();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void cmdLanguage_Click(int index);

    const base::Session &session_;
    LanguageSettings &settings_;
    std::function<void()> setFormText_;
    QIcon windowIcon_;
    QStringList desktopLanguages_;
    std::array<QAbstractButton *, kLanguageCount> cmdLanguage_{};
    bool chosen_ = false;
};

} // namespace i18n
