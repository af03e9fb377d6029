#pragma once

#include "rapi/LinkProtocol.h"
#include "rapi/SessionSource.h"

#include <QList>
#include <QString>

#include <optional>

// The program's and corvane-update's side of corvane-linkd's Unix socket: which
// handhelds are on the cable, unlocking one with its password, and opening a
// remote-access session with it. Every wait gives a turn at least every 20 ms.
namespace rapi {

enum class UnlockOutcome { Accepted, Rejected, Failed };

class LinkClient {
public:
    explicit LinkClient(QString socketPath, Turn turn = {});

    // The handhelds on the cable, or nothing when the daemon cannot be reached
    // (`error` says why).
    std::optional<QList<linkproto::HandheldEntry>> list(QString *error) const;

    // One try with the password; a rejected password is told, never tried again here.
    UnlockOutcome unlock(const QString &stableName, const QString &password, QString *error) const;

    // A fresh session; `lastError` holds the device's code otherwise.
    std::optional<Session> open(const QString &stableName, quint32 &lastError, QString *error = nullptr) const;

    // The right to write to the handheld, as the daemon grants it to one client at a
    // time; the connection in the grant keeps it. Never waits for a writer.
    WriterGrant claimWriter(const QString &stableName, QString *error = nullptr) const;

    const QString &socketPath() const { return socketPath_; }

private:
    QString socketPath_;
    Turn turn_;
};

// Sessions with one handheld on the cable, each asked of corvane-linkd.
class LinkdSessionSource : public SessionSource {
public:
    LinkdSessionSource(LinkClient client, QString stableName);
    std::optional<Session> openSession(quint32 &lastError) override;
    WriterGrant claimWriter() override;

private:
    LinkClient client_;
    QString stableName_;
};

} // namespace rapi
