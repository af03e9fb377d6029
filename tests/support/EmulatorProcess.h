#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The handheld emulator program serving remote-access sessions on a loopback port
// over a folder, for as long as this object lives.
class EmulatorProcess {
public:
    EmulatorProcess(const QString &folder, int dialect, const QStringList &faults = {})
    {
        process_.setProgram(QString::fromUtf8(CORVANE_HANDHELD_EMULATOR));
        process_.setArguments(QStringList{QStringLiteral("--serve-rapi"), QStringLiteral("0"),
                                          QStringLiteral("--dialect"), QString::number(dialect),
                                          QStringLiteral("--folder"), folder}
                              + faults);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        // Bounds against a hang only.
        if (!process_.waitForStarted(60000))
            return;
        while (!process_.canReadLine() && process_.state() == QProcess::Running)
            process_.waitForReadyRead(60000);
        bool ok = false;
        const int port = QString::fromUtf8(process_.readLine()).trimmed().toInt(&ok);
        if (ok && port > 0 && port < 65536)
            port_ = quint16(port);
    }
    ~EmulatorProcess()
    {
        process_.kill();
        process_.waitForFinished(60000);
    }
    EmulatorProcess(const EmulatorProcess &) = delete;
    EmulatorProcess &operator=(const EmulatorProcess &) = delete;

    // 0 when the emulator did not start listening.
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};
