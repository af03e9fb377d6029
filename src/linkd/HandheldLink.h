#pragma once

#include "linkd/LinkdOptions.h"
#include "rapi/LinkProtocol.h"

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QTcpSocket;
class QTimer;

namespace linkd {

// One handheld on the cable, from its control connection's first word to its end.
// A link is *ready* once its info record has arrived; from then on it is listed. It
// tells what becomes of it by its signals; what follows is the daemon's business.
class HandheldLink : public QObject {
    Q_OBJECT

public:
    HandheldLink(const LinkdOptions &options, QTcpSocket *control);
    ~HandheldLink() override;

    virtual bool isNewer() const = 0;
    bool isReady() const { return ready_; }
    bool hasEnded() const { return ended_; }
    virtual bool locked() const = 0;
    rapi::linkproto::HandheldEntry entry() const;
    // The handheld's name for the log, once its info record told it.
    QString displayName() const;

    // Passes the owner's password to the handheld once and answers the client.
    virtual void unlock(const QString &password, QLocalSocket *client) = 0;
    // Gets a fresh remote-access session and hands its socket to the client.
    virtual void openSession(QLocalSocket *client) = 0;

    // Ends the link: the control connection is closed, waiting clients are told, and
    // ended() goes out once.
    void end(const QString &why);

    // A link that came while another of its kind works: it goes through its handshake
    // but is not ready (nor listed, nor asked anything) until its hold is released.
    void hold() { held_ = true; }
    bool isHeld() const { return held_; }
    void releaseHold();

    // Finds out whether the handheld is still at the other end of this link: its
    // connection is probed at the TCP level, so that a handheld that started afresh
    // (and so knows nothing of this connection) resets it, and the link ends. A kind of
    // link that can ask the handheld itself does so too, and answered() tells that it
    // answered.
    void checkAlive();
    void stopCheck();

signals:
    // The info record has arrived: the handheld is listed from now on.
    void becameReady();
    void ended(const QString &why);
    // The handheld answered on this link while it was being checked.
    void answered();

protected:
    virtual void readControl() = 0;
    // Carries on after a handshake that waited for releaseHold().
    virtual void finishHandshake() = 0;
    // Asks the handheld for an answer during a check, where the kind of link can.
    virtual void askForAnswer() { }
    // Wipes what the link holds of a password; called as the link ends.
    virtual void forgetSecrets() { }
    bool checking() const { return checking_; }
    // Called when the handshake is complete: true when the link may go on at once,
    // false when it is held (finishHandshake() follows releaseHold()).
    bool mayFinishHandshake();
    // A whole number of bytes from the control connection, or nothing yet.
    std::optional<QByteArray> take(qsizetype count);
    void becomeReady(const QString &name, quint32 osMajor, quint32 osMinor, rapi::Dialect dialect);
    void logLine(const QString &text) const;
    // The checks every kind of link makes before it passes a password on or opens a
    // session; false, with the client told why, when it may not.
    static bool mayTryPassword(bool tryingOne, bool locked, QLocalSocket *client);
    static bool mayOpenSession(bool connected, QLocalSocket *client);
    // A client that now waits for a session; told if the link ends first.
    void addWaitingClient(QLocalSocket *client);

    const LinkdOptions options_;
    QTcpSocket *control_;
    QPointer<QLocalSocket> unlockClient_;

private:
    QString name_;
    quint32 osMajor_ = 0;
    quint32 osMinor_ = 0;
    rapi::Dialect dialect_ = rapi::Dialect::Rapi1;
    QList<QPointer<QLocalSocket>> waitingClients_;
    QTimer *handshakeTimer_ = nullptr;
    bool ready_ = false;
    bool ended_ = false;
    bool held_ = false;
    bool handshakeWaiting_ = false;
    bool checking_ = false;
};

// Answers for a client of the Unix socket; each closes the client's connection.
void answer(QLocalSocket *client, const QByteArray &line);
void answerError(QLocalSocket *client, quint32 code, const QString &text);
// Hands the session's socket to the client with its dialect; the daemon's copy closes.
void handOver(QLocalSocket *client, QTcpSocket *session, rapi::Dialect dialect);

} // namespace linkd
