#pragma once

#include "base/HandheldIdentity.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "cli/TerminalSink.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/PairInstaller.h"
#include "device/WindowsCE.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>

namespace cli {

// One handheld as the command line meets it: its own device connection, its files
// and the install of its pair, connected and its serial number read by the Connect
// step the window uses.
class Handheld {
public:
    // session: what every handheld of the run shares (the temporary folder).
    Handheld(QString root, std::unique_ptr<device::WindowsCE> ce, const base::Session &session, TerminalSink &sink);

    // True when the device answers and its serial number has been read.
    bool connect();
    // What the Connect step found out.
    const device::ConnectOutcome &connection() const { return connection_; }
    const base::HandheldIdentity &identity() const { return connection_.handheld; }

    const QString &root() const { return root_; }
    bool hasDevice() const { return ce_ != nullptr; }
    bool answers() const { return connection_.outcome != device::ConnectOutcome::Outcome::NoAnswer; }
    bool ready() const { return connection_.ready(); }

    device::DeviceFiles &files() { return *files_; }
    device::PairInstaller &installer() { return *installer_; }

private:
    QString root_;
    TerminalSink &sink_;
    std::unique_ptr<device::WindowsCE> ce_;
    std::unique_ptr<device::DeviceFiles> files_;
    std::unique_ptr<device::DeviceConnection> link_;
    std::unique_ptr<device::PairInstaller> installer_;
    device::ConnectOutcome connection_;
};

} // namespace cli
