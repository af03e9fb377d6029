#pragma once

#include "rapi/LinkProtocol.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalSocket;
class QTcpSocket;
class QTimer;

namespace linkd {

class LinkDaemon;

// One handheld on the cable, from its control connection's first word to its end.
// A link is *ready* once its info record has arrived; from then on it is listed.
class HandheldLink : public QObject {
    Q_OBJECT

public:
    HandheldLink(LinkDaemon &daemon, QTcpSocket *control);
    ~HandheldLink() override;

    virtual bool isNewer() const = 0;
    bool ready() const { return ready_; }
    virtual bool locked() const = 0;
    rapi::linkproto::HandheldEntry entry() const;

    // Passes the owner's password to the handheld once and answers the client.
    virtual void unlock(const QString &password, QLocalSocket *client) = 0;
    // Gets a fresh remote-access session and hands its socket to the client.
    virtual void openSession(QLocalSocket *client) = 0;

    // Ends the link: the control connection is closed and the daemon forgets it.
    void end(const QString &why);

protected:
    virtual void readControl() = 0;
    // A whole number of bytes from the control connection, or nothing yet.
    std::optional<QByteArray> take(qsizetype count);
    void becomeReady(const QString &name, quint32 osMajor, quint32 osMinor, rapi::Dialect dialect);
    void logLine(const QString &text) const;
    // The checks every kind of link makes before it passes a password on or opens a
    // session; false, with the client told why, when it may not.
    static bool mayTryPassword(bool tryingOne, bool locked, QLocalSocket *client);
    static bool mayOpenSession(bool connected, QLocalSocket *client);

    LinkDaemon &daemon_;
    QTcpSocket *control_;
    QString name_;
    quint32 osMajor_ = 0;
    quint32 osMinor_ = 0;
    rapi::Dialect dialect_ = rapi::Dialect::Rapi1;
    QPointer<QLocalSocket> unlockClient_;
    // Clients waiting for a session; told when the link ends before they get one.
    QList<QPointer<QLocalSocket>> waitingClients_;

private:
    bool ready_ = false;
    bool ended_ = false;
};

// Answers for a client of the Unix socket; each closes the client's connection.
void answer(QLocalSocket *client, const QByteArray &line);
void answerError(QLocalSocket *client, quint32 code, const QString &text);
// Hands the session's socket to the client with its dialect; the daemon's copy closes.
void handOver(QLocalSocket *client, QTcpSocket *session, rapi::Dialect dialect);

// A WM5-or-later handheld: it connected to the control port, and opens a new
// connection to that port for every session asked of it.
class NewerLink : public HandheldLink {
    Q_OBJECT

public:
    NewerLink(LinkDaemon &daemon, QTcpSocket *control, bool helloAlreadyRead);

    bool isNewer() const override { return true; }
    bool locked() const override { return state_ != State::Connected; }
    void unlock(const QString &password, QLocalSocket *client) override;
    void openSession(QLocalSocket *client) override;
    // A connection that named request `id`; false when no such request waits.
    bool takeSession(QTcpSocket *socket, quint32 id);

protected:
    void readControl() override;

private:
    enum class State { Handshake, InfoLength, InfoRecord, Locked, PasswordReply, UnlockOnDevice, Connected };
    bool readHandshakeWord();
    bool readInfoRecord();

    struct Pending {
        QPointer<QLocalSocket> client;
        QTimer *timer = nullptr;
    };

    State state_ = State::Handshake;
    quint32 infoLength_ = 0;
    quint32 passwordKey_ = 0;
    quint32 nextRequestId_ = 1;
    QMap<quint32, Pending> pending_;
};

// An older handheld: it connected to the legacy port; the desktop connects to the
// device's own remote-access port for each session and keeps the link up with pings.
class LegacyLink : public HandheldLink {
    Q_OBJECT

public:
    LegacyLink(LinkDaemon &daemon, QTcpSocket *control);
    ~LegacyLink() override;

    bool isNewer() const override { return false; }
    bool locked() const override { return state_ != State::Connected; }
    void unlock(const QString &password, QLocalSocket *client) override;
    void openSession(QLocalSocket *client) override;

protected:
    void readControl() override;

private:
    enum class State { Headers, Locked, PasswordReply, Connected };
    void ping();
    void startPings();

    State state_ = State::Headers;
    bool challenged_ = false;
    quint32 key_ = 0;
    // Held in memory only while the link lasts: a locked older handheld wants the
    // password again on every session.
    QString password_;
    QString pendingPassword_;
    QTimer *pingTimer_ = nullptr;
    int unansweredPings_ = 0;
};

} // namespace linkd
