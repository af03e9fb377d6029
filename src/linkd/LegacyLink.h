#pragma once

#include "linkd/HandheldLink.h"
#include "linkd/SecretBytes.h"
#include "rapi/LinkHandshake.h"

class QTimer;

namespace linkd {

// An older handheld: it connected to the legacy port; the desktop connects to the
// device's own remote-access port for each session and keeps the link up with pings.
class LegacyLink : public HandheldLink {
    Q_OBJECT

public:
    LegacyLink(const LinkdOptions &options, QTcpSocket *control);
    ~LegacyLink() override;

    bool isNewer() const override { return false; }
    bool locked() const override { return state_ != State::Connected; }
    void unlock(const QString &password, QLocalSocket *client) override;
    void openSession(QLocalSocket *client) override;

protected:
    void readControl() override;
    void finishHandshake() override;
    void askForAnswer() override;
    void forgetSecrets() override;

private:
    enum class State { Headers, Held, Locked, PasswordReply, Connected };
    void ping();
    void startPings();

    State state_ = State::Headers;
    std::optional<rapi::link::LegacyInfo> info_;
    bool challenged_ = false;
    quint32 key_ = 0;
    // The password as the handheld wants it, held only while the link lasts: a locked
    // older handheld wants it again on every session. The one being tried is held
    // until the handheld answers.
    SecretBytes sessionAnswer_;
    SecretBytes pendingAnswer_;
    QTimer *pingTimer_ = nullptr;
    int unansweredPings_ = 0;
};

} // namespace linkd
