#pragma once

#include "linkd/HandheldLink.h"
#include "rapi/LinkHandshake.h"

#include <QLocalSocket>
#include <QMap>
#include <QPointer>

class QTimer;

namespace linkd {

// A WM5-or-later handheld: it connected to the control port, and opens a new
// connection to that port for every session asked of it.
class NewerLink : public HandheldLink {
    Q_OBJECT

public:
    NewerLink(const LinkdOptions &options, QTcpSocket *control, bool helloAlreadyRead);

    bool isNewer() const override { return true; }
    bool locked() const override { return state_ != State::Connected; }
    void unlock(const QString &password, QLocalSocket *client) override;
    void openSession(QLocalSocket *client) override;
    // A connection that named request `id`; false when no such request waits.
    bool takeSession(QTcpSocket *socket, quint32 id);

protected:
    void readControl() override;
    void finishHandshake() override;

private:
    enum class State { Handshake, InfoLength, InfoRecord, Held, Locked, PasswordReply, UnlockOnDevice, Connected };
    bool readHandshakeWord();
    bool readInfoRecord();

    struct Pending {
        QPointer<QLocalSocket> client;
        QTimer *timer = nullptr;
    };

    State state_ = State::Handshake;
    std::optional<rapi::link::DeviceInfo> info_;
    quint32 infoLength_ = 0;
    quint32 passwordKey_ = 0;
    quint32 nextRequestId_ = 1;
    QMap<quint32, Pending> pending_;
};

} // namespace linkd
