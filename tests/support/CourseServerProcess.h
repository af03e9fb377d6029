#pragma once

#include "server/RequestQuery.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The reference course server as a child process on a free loopback port, with its
// catalogue in a folder of the test.
class CourseServerProcess {
public:
    CourseServerProcess() = default;
    ~CourseServerProcess();
    CourseServerProcess(const CourseServerProcess &) = delete;
    CourseServerProcess &operator=(const CourseServerProcess &) = delete;

    // Starts the server and waits for its "listening" line. False (with a warning)
    // when it does not come up.
    bool start(const QString &folder, const QStringList &extraArguments = {});
    void stop();

    // The endpoint URL the window sends its requests to, ending in "?".
    QByteArray endpointUrl() const { return endpointUrl_; }

    // The request types of the answered endpoint requests, from the server's log
    // ("-" for a request it refused before reading its type).
    QList<QByteArray> answeredTypes();
    // Waits until the log shows `count` answered requests, at most timeoutMs.
    bool waitForAnswered(qsizetype count, int timeoutMs = 60000);

private:
    QProcess process_;
    QByteArray endpointUrl_;
    QByteArray log_;
};

// What the server answers to the request of `request` for a device with `serial`,
// fetched outside the program. Empty (with a warning) when no answer came.
QByteArray fetchDirectly(const QByteArray &endpointUrl, const server::Request &request, const QByteArray &serial,
                         const QByteArray &requestSecret);
