#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QTcpSocket;

namespace linkd {

// Bytes of a secret (a password as the handheld wants it): held in one buffer that is
// never shared or copied, and wiped from memory when they are no longer needed.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArray &&bytes);
    ~SecretBytes();
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;

    QByteArrayView view() const { return bytes_; }
    bool isEmpty() const { return bytes_.isEmpty(); }
    void wipe();

private:
    QByteArray bytes_;
};

// Overwrites the text or bytes where they are held (unless another copy shares them),
// then empties them.
void wipe(QString &text);
void wipe(QByteArray &bytes);

// Writes the secret to the socket's connection without a copy in the socket's own
// buffers (which are freed unwiped): straight to the connection while nothing waits
// to be written before it, as is the case on a handheld's quiet control connection
// and on a fresh session. Only what the connection does not take at once goes
// through the socket's buffer.
void sendSecret(QTcpSocket *socket, QByteArrayView secret);

} // namespace linkd
