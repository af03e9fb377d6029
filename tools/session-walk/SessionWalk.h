#pragma once

#include "base/Session.h"
#include "settings/basRegistry.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class frmMain;
class QMessageBox;
class QWidget;

namespace i18n {
class FrmLanguage;
}

namespace walk {

struct WalkPlaces {
    // The local folder that holds the device's file system.
    QString deviceRoot;
    // Where the screenshot of each step goes; created when missing.
    QString screenshotFolder;
};

// Walks the real main window through the session a user has on a first start: the
// language dialog answered, Connect, a country and a region, List Courses, two
// courses added, Update, Close. It clicks as a user does, prints each status text
// as it appears on the screen, answers every message box with OK, saves a
// screenshot of each step grabbed from the screen, and checks what the Update left
// on the device.
class SessionWalk : public QObject {
    Q_OBJECT

public:
    // window is constructed with session and store, not loaded and not shown yet.
    SessionWalk(frmMain &window, base::Session &session, basRegistry::Store &store, WalkPlaces places);

    // Runs every step and prints the one-line verdict "walk: PASS ..." or
    // "walk: FAIL ..."; true on PASS.
    bool run();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Each step answers what went wrong, or an empty text.
    QString start();
    QString connectDevice();
    QString chooseCountry();
    QString chooseRegion();
    QString listCourses();
    QString addTwoCourses();
    QString updateDevice();
    QString closeProgram();

    bool waitFor(const std::function<bool()> &done, int timeoutMs);
    QString mainButtonTag() const;
    QString deviceFolder(const QString &devicePath) const;
    void noteStatus();
    void answerMessageBox(const QPointer<QMessageBox> &box);
    void answerLanguageDialog(const QPointer<i18n::FrmLanguage> &dialog);
    bool screenshot(const QString &name, const QWidget *also = nullptr);
    static void say(const QString &line);

    frmMain &window_;
    base::Session &session_;
    basRegistry::Store &store_;
    WalkPlaces places_;

    QByteArray serial_;
    QStringList chosenCourses_;
    QString lastStatus_;
    // The caption of the language dialog the start showed, and whether it came before
    // the window.
    QString languageDialog_;
    bool languageDialogBeforeWindow_ = false;
    // Message boxes answered during the running step, as "title: text".
    QStringList stepMessages_;
    QStringList screenshots_;
    int shotNumber_ = 0;
    QString summary_;
};

} // namespace walk
