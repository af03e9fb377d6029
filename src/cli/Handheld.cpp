/*
 * Builds the chain of objects that one handheld needs, connects it and words its state for the
 * reports. The constructor makes files, link and installer only when a device was opened, each
 * resting on the one before. connect() then fills connection_, from which the serial number and
 * the connect problems are read; without a device it returns false and leaves connection_ at its
 * defaults.
 */
#include "Handheld.h"

#include "base/Ansi.h"
#include "cli/ReportText.h"
#include "update/HandheldSteps.h"
#include "workspace/TempFolder.h"

namespace cli {

using namespace Qt::Literals::StringLiterals;

// Members are initialised in the order they are declared: sink_ gets a root_ that is already set,
// and ce_ takes the device before the rest of opened is moved.
Handheld::Handheld(QString root, OpenedDevice opened, base::Session session, Console &console,
                   const device::WalkBounds &walkBounds)
    : root_(std::move(root))
    , session_(std::move(session))
    , sink_(console, root_)
    , ce_(std::move(opened.device))
    , opened_(std::move(opened))
{
    if (!ce_)
        return;
    files_ = std::make_unique<device::DeviceFiles>(*ce_, base::Turn(), sink_);
    link_ = std::make_unique<device::DeviceConnection>(*files_, walkBounds);
    installer_ = std::make_unique<device::PairInstaller>(
        *files_, *link_, [staging = workspace::stagingFilePath(session_)] { return staging; });
}

bool Handheld::connect()
{
    if (!link_)
        return false;
    // The window pauses on the serial number so that a person can read it; the
    // command line prints it and goes on.
    connection_ = update::connectHandheld(*link_, sink_);
    return connection_.ready();
}

QStringList Handheld::problems() const
{
    if (!ce_)
        return opened_.problems;
    return connectProblems(connection_, root_);
}

QJsonObject Handheld::json() const
{
    QJsonObject json{{u"device"_s, root_}};
    json.insert(u"serial"_s,
                ready() ? QJsonValue(Ansi::toText(identity().strSerialNumber)) : QJsonValue(QJsonValue::Null));
    json.insert(u"answers"_s, hasDevice() && answers());
    return json;
}

QString Handheld::line() const
{
    const QString serial = ready() ? Ansi::toText(identity().strSerialNumber).trimmed() : u"-"_s;
    return root_ + u"  "_s + serial;
}

} // namespace cli
