#include "linkd/SecretBytes.h"

#include <QTcpSocket>

#include <cerrno>
#include <string.h>
#include <sys/socket.h>

namespace linkd {

SecretBytes::SecretBytes(QByteArray &&bytes)
    : bytes_(std::move(bytes))
{
}

SecretBytes::~SecretBytes()
{
    wipe();
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : bytes_(std::move(other.bytes_))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void SecretBytes::wipe()
{
    linkd::wipe(bytes_);
}

void wipe(QString &text)
{
    // A shared text would be copied by data() first, and only the copy wiped.
    if (!text.isEmpty() && text.isDetached())
        ::explicit_bzero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        ::explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void sendSecret(QTcpSocket *socket, QByteArrayView secret)
{
    qsizetype sent = 0;
    const int fd = int(socket->socketDescriptor());
    if (fd >= 0 && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0) {
        while (sent < secret.size()) {
            const ssize_t n
                = ::send(fd, secret.data() + sent, size_t(secret.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    if (sent < secret.size())
        socket->write(secret.data() + sent, secret.size() - sent);
}

} // namespace linkd
