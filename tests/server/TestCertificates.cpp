/*
 * Makes keys and certificates by running the openssl tool in a temporary directory that is removed
 * with the object. The constructor makes the authority first, because signing the next two
 * certificates needs its key, then the self-signed one, and stops at the first step that fails.
 * Files share a base name, so identity("server") reads server.pem and server.key.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>

using namespace Qt::Literals::StringLiterals;

namespace {

// Shared by all three kinds of request; -nodes leaves the key file unencrypted, so it can be
// loaded without a passphrase.
const QStringList kEcKey{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCertificates::TestCertificates()
{
    const QString ca = dir_.filePath(u"ca"_s);
    if (!openssl(QStringList{u"req"_s, u"-x509"_s} + kEcKey
                 + QStringList{u"-keyout"_s, ca + u".key"_s, u"-out"_s, ca + u".pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                               u"/CN=Corvane Ride test authority"_s, u"-addext"_s,
                               u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                               u"keyUsage=critical,keyCertSign,cRLSign"_s}))
        return;
    if (!makeSigned(u"server"_s, u"IP:127.0.0.1"_s) || !makeSigned(u"other"_s, u"DNS:other.example"_s))
        return;
    const QString self = dir_.filePath(u"self"_s);
    openssl(QStringList{u"req"_s, u"-x509"_s} + kEcKey
            + QStringList{u"-keyout"_s, self + u".key"_s, u"-out"_s, self + u".pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                          u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s});
}

QString TestCertificates::authorityFile() const
{
    return dir_.filePath(u"ca.pem"_s);
}

bool TestCertificates::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"openssl"_s, arguments);
    // waitForFinished() is also false when the tool could not be started, so a missing openssl
    // ends here too, with the process's own error text.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        problem_ = u"openssl %1: %2 %3"_s.arg(arguments.first(), process.errorString(),
                                              QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::makeSigned(const QString &name, const QString &subjectAltName)
{
    const QString base = dir_.filePath(name);
    QFile extensions(base + u".cnf"_s);
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write(
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + subjectAltName.toLatin1() + '\n');
    // Closing writes the buffered text out before the openssl process reads the file.
    extensions.close();
    const QString ca = dir_.filePath(u"ca"_s);
    // The first command makes the key and the signing request, the second signs that request with
    // the authority's key; it is skipped when the first fails.
    return openssl(
               QStringList{u"req"_s} + kEcKey
               + QStringList{u"-keyout"_s, base + u".key"_s, u"-out"_s, base + u".csr"_s, u"-subj"_s, u"/CN="_s + name})
        && openssl({u"x509"_s, u"-req"_s, u"-in"_s, base + u".csr"_s, u"-CA"_s, ca + u".pem"_s, u"-CAkey"_s,
                    ca + u".key"_s, u"-set_serial"_s, u"2"_s, u"-days"_s, u"2"_s, u"-extfile"_s, base + u".cnf"_s,
                    u"-out"_s, base + u".pem"_s});
}

// A file that cannot be read gives empty data and so a null certificate or key; check problem()
// before using the result.
LoopbackServer::Tls TestCertificates::identity(const QString &name) const
{
    const QString base = dir_.filePath(name);
    return {QSslCertificate(readAll(base + u".pem"_s)), QSslKey(readAll(base + u".key"_s), QSsl::Ec)};
}
