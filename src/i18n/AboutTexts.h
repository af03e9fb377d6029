#pragma once

#include <QByteArray>
#include <QString>

// The About box of the main window: what the program is, which version, which course
// server it talks to and where it keeps its files.
namespace i18n {

struct AboutFacts {
    // The package's version, in full (1.0.0.2).
    QString version;
    // The same version as the window's caption shows it (1.0.2).
    QString captionVersion;
    QByteArray endpoint;
    bool testServer = false;
    QString settingsFile;
    // Empty: the window keeps no copies.
    QString backupFolder;
    QString tempFolder;
};

// The menu entry, in the window's language.
QString aboutMenuCaption(int code);
QString aboutTitle();
// English, as the command line's own texts: it names files and a server for whoever
// helps the owner.
QString aboutText(const AboutFacts &facts);

} // namespace i18n
