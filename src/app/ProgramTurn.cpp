#include "ProgramTurn.h"

#include "base/Failure.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

namespace app {

namespace {
constexpr qint64 kTurnIntervalMs = 8;
}

base::Turn makeProgramTurn(base::Session &session)
{
    auto sinceEvents = std::make_shared<QElapsedTimer>();
    sinceEvents->start();
    return base::Turn([&session, sinceEvents] {
        if (sinceEvents->elapsed() >= kTurnIntervalMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            sinceEvents->restart();
        }
        if (session.cancelRequested)
            throw base::Cancelled();
    });
}

} // namespace app
