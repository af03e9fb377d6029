#pragma once

#include "base/HandheldIdentity.h"
#include "base/Session.h"
#include "cli/Console.h"
#include "cli/TerminalSink.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/PairInstaller.h"
#include "device/WindowsCE.h"

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace cli {

// A handheld as it was opened: its device, or why there is none.
struct OpenedDevice {
    std::unique_ptr<device::WindowsCE> device;
    // The handheld is there although it was not opened (locked, its password refused).
    bool present = false;
    // Why it was not opened.
    QStringList problems;
};

// One handheld as the command line meets it: its own device connection, its files,
// the install of its pair, its temporary folder and its lines on the console,
// connected and its serial number read by the Connect step the window uses. Each
// handheld of a run is worked on by one thread.
class Handheld {
public:
    // session: the handheld's own, with a temporary folder of its own.
    Handheld(QString root, OpenedDevice opened, base::Session session, Console &console,
             const device::WalkBounds &walkBounds = {});

    // True when the device answers and its serial number has been read.
    bool connect();
    // What the Connect step found out.
    const device::ConnectOutcome &connection() const { return connection_; }
    const base::HandheldIdentity &identity() const { return connection_.handheld; }

    const QString &root() const { return root_; }
    bool hasDevice() const { return ce_ != nullptr; }
    bool answers() const { return connection_.outcome != device::ConnectOutcome::Outcome::NoAnswer; }
    bool ready() const { return connection_.ready(); }
    // The handheld is there: it answers, or it is on its cable but could not be opened.
    bool found() const { return ce_ ? answers() : opened_.present; }
    // Why it cannot be worked on; empty when it is ready.
    QStringList problems() const;

    const base::Session &session() const { return session_; }
    TerminalSink &sink() { return sink_; }
    device::DeviceFiles &files() { return *files_; }
    device::PairInstaller &installer() { return *installer_; }

    // The object of the handheld in a JSON report: its name, its serial number, and
    // whether it answers.
    QJsonObject json() const;
    // The start of its line in the text report: its name and serial number.
    QString line() const;

private:
    QString root_;
    base::Session session_;
    TerminalSink sink_;
    std::unique_ptr<device::WindowsCE> ce_;
    OpenedDevice opened_;
    std::unique_ptr<device::DeviceFiles> files_;
    std::unique_ptr<device::DeviceConnection> link_;
    std::unique_ptr<device::PairInstaller> installer_;
    device::ConnectOutcome connection_;
};

// What one handheld's part of a command came to.
struct HandheldReport {
    QJsonObject json;
    // Its line of the text report; empty for a handheld that is not there, whose
    // problems are told on their own.
    QString line;
    // The lines of the text report that follow it (the copies that 'backups' lists).
    QStringList moreLines;
    bool ok = false;
    bool found = false;
    // Why a handheld that is not there is not: told on standard error.
    QStringList problems;
};

} // namespace cli
