/*
 * Runs the course server as a child process and gives tests two views of it: what it has answered,
 * and what it answers to a request made without the program. start() takes the address from the
 * server's standard output; its standard error gathers in log_, which answeredTypes() parses and
 * waitForAnswered() polls. fetchDirectly() stands apart from the class and needs only the endpoint
 * URL that start() found.
 */
#include "support/CourseServerProcess.h"

#include "base/HandheldIdentity.h"
#include "server/RequestQuery.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <memory>

using namespace Qt::Literals::StringLiterals;

CourseServerProcess::~CourseServerProcess()
{
    stop();
}

bool CourseServerProcess::start(const QString &folder, const QStringList &extraArguments)
{
    process_.setProgram(QStringLiteral(COURSE_SERVER_BINARY));
    process_.setArguments(QStringList{u"--port"_s, u"0"_s, u"--database"_s, folder + u"/db.sqlite"_s} + extraArguments);
    process_.start();
    if (!process_.waitForStarted(60000)) {
        qWarning("course-server did not start: %s", qPrintable(process_.errorString()));
        return false;
    }
    static const QRegularExpression listening(u"course-server listening on (http://\\S+)"_s);
    QByteArray out;
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        // A wait that merely times out goes round again; only a server that has ended stops the
        // loop before the deadline.
        if (!process_.waitForReadyRead(200) && process_.state() != QProcess::Running)
            break;
        out += process_.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromLatin1(out));
        // Output comes in pieces, so without the newline test a URL cut short, say at port 43 of
        // 4312, could be taken as complete.
        if (match.hasMatch() && out.contains('\n')) {
            endpointUrl_ = match.captured(1).toLatin1() + '?';
            return true;
        }
    }
    qWarning("course-server gave no listening line: %s / %s", out.constData(),
             process_.readAllStandardError().constData());
    return false;
}

void CourseServerProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QList<QByteArray> CourseServerProcess::answeredTypes()
{
    process_.waitForReadyRead(0);
    // log_ is never emptied, so each call rescans the whole log and returns the types seen so far;
    // a line still arriving counts once its " status=" is there.
    log_ += process_.readAllStandardError();
    static const QRegularExpression line(u"^GET \\S*CorvaneGolfCheck\\.cfm type=(\\S+) status="_s,
                                         QRegularExpression::MultilineOption);
    QList<QByteArray> types;
    auto matches = line.globalMatch(QString::fromLatin1(log_));
    while (matches.hasNext())
        types.append(matches.next().captured(1).toLatin1());
    return types;
}

bool CourseServerProcess::waitForAnswered(qsizetype count, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (answeredTypes().size() < count) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // Runs this thread's pending events, so that requests sent from here can make progress
        // during the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

QByteArray fetchDirectly(const QByteArray &endpointUrl, const server::Request &request, const QByteArray &serial,
                         const QByteArray &requestSecret)
{
    base::HandheldIdentity handheld;
    handheld.strSerialNumber = serial;
    const QByteArray query = server::BuildQuery(request, handheld, 0, requestSecret);
    QNetworkAccessManager manager;
    QNetworkRequest httpRequest(QUrl::fromEncoded(endpointUrl + query));
    // Set by hand, this header also turns off Qt's own decompression, so the body comes back as
    // the server sent it.
    httpRequest.setRawHeader("Accept-Encoding"_ba, "identity"_ba);
    std::unique_ptr<QNetworkReply> reply(manager.get(httpRequest));
    // No nested event loop: a window closed by an earlier test may have asked the
    // application to quit, which ends every event loop at once.
    QElapsedTimer clock;
    clock.start();
    while (!reply->isFinished() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // After a timeout error() can still be NoError, hence both tests.
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
        qWarning("direct fetch failed: %s", qPrintable(reply->errorString()));
        return {};
    }
    return reply->readAll();
}
