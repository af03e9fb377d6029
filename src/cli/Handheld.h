#pragma once

#include "base/Controls.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "cli/TerminalSeams.h"
#include "device/DeviceLink.h"
#include "device/WindowsCE.h"

#include <QString>

#include <memory>

namespace cli {

// One handheld as the command line meets it: its own device connection, session
// (serial number and folders) and device link, connected and its serial number read
// by the Connect step the window uses.
class Handheld {
public:
    // base carries what every session shares (language, temporary folder).
    Handheld(QString root, std::unique_ptr<device::WindowsCE> ce, const base::Session &base, base::Turn turn,
             QTextStream *live);

    // True when the device answers and its serial number has been read.
    bool connect();
    // What the Connect step found out.
    const device::ConnectResult &connection() const { return connection_; }

    const QString &root() const { return root_; }
    device::WindowsCE &ce() { return *ce_; }
    base::Session &session() { return session_; }
    device::DeviceLink &link() { return *link_; }
    TerminalMessages &messages() { return messages_; }
    TerminalStatus &status() { return status_; }
    TerminalProgress &progress() { return progress_; }
    bool hasDevice() const { return link_ != nullptr; }
    bool answers() const { return connection_.outcome != device::ConnectResult::Outcome::NoAnswer; }
    bool ready() const { return connection_.ready(); }

private:
    QString root_;
    std::unique_ptr<device::WindowsCE> ce_;
    base::Session session_;
    TerminalMessages messages_;
    TerminalStatus status_;
    TerminalProgress progress_;
    std::unique_ptr<device::DeviceLink> link_;
    device::ConnectResult connection_;
};

} // namespace cli
