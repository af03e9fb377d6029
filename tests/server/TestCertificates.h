#pragma once

#include "LoopbackServer.h"

#include <QString>
#include <QTemporaryDir>

// Certificates made for one test run with the openssl tool: a certificate
// authority of the test's own and server certificates for 127.0.0.1 signed by it,
// one for another name signed by it, and a self-signed one.
class TestCertificates {
public:
    TestCertificates();

    // Empty when the certificates could be made; otherwise what went wrong.
    const QString &problem() const { return problem_; }
    // The PEM file of the test's certificate authority.
    QString authorityFile() const;

    LoopbackServer::Tls signedFor127() const { return identity(QStringLiteral("server")); }
    LoopbackServer::Tls signedForAnotherName() const { return identity(QStringLiteral("other")); }
    LoopbackServer::Tls selfSigned() const { return identity(QStringLiteral("self")); }

private:
    bool openssl(const QStringList &arguments);
    bool makeSigned(const QString &name, const QString &subjectAltName);
    LoopbackServer::Tls identity(const QString &name) const;

    QTemporaryDir dir_;
    QString problem_;
};
