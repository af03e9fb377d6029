#pragma once

#include "device/DeviceConnection.h"
#include "device/WindowsCE.h"
#include "settings/basRegistry.h"
#include "update/DownloadDriver.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace cli {

// What corvane-update works with. The program passes the build settings and this
// machine's places; tests pass their own server, store, folders and devices.
struct CliServices {
    QTextStream &out;
    QTextStream &err;
    // Status and progress go to err while work runs only when it is a terminal.
    bool errIsTerminal = false;
    update::Endpoint endpoint;
    basRegistry::Store &store;
    QString tempFolder;
    QString backupsRoot;
    // The handhelds this machine offers when no --device is given.
    std::function<QStringList()> discoverDevices;
    // The device behind a folder; null when there is none.
    std::function<std::unique_ptr<device::WindowsCE>(const QString &root)> openDevice;
    // The date golf.inf carries; empty: today.
    std::function<QDate()> today;
    // Where the store keeps the settings, as the owner is told of it.
    QString storePath = {};
    // How far the walk of each handheld for its serial file goes.
    device::WalkBounds walkBounds = {};
};

// Runs one command line (the arguments after the program name) and answers the
// exit status.
int runCommandLine(const QStringList &arguments, CliServices &services);

// The device of a folder on this machine; null when the folder is not there.
std::unique_ptr<device::WindowsCE> openFolderDevice(const QString &root);

} // namespace cli
