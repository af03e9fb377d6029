#include "Handheld.h"

#include "update/HandheldSteps.h"
#include "workspace/TempFolder.h"

namespace cli {

Handheld::Handheld(QString root, std::unique_ptr<device::WindowsCE> ce, const base::Session &session,
                   TerminalSink &sink)
    : root_(std::move(root))
    , sink_(sink)
    , ce_(std::move(ce))
{
    if (!ce_)
        return;
    files_ = std::make_unique<device::DeviceFiles>(*ce_, base::Turn(), sink_);
    link_ = std::make_unique<device::DeviceConnection>(*files_);
    installer_ = std::make_unique<device::PairInstaller>(
        *files_, *link_, [staging = workspace::stagingFilePath(session)] { return staging; });
}

bool Handheld::connect()
{
    if (!link_)
        return false;
    // The window pauses on the serial number so that a person can read it; the
    // command line prints it and goes on.
    sink_.setSubject(root_);
    connection_ = update::connectHandheld(*link_, sink_);
    sink_.setSubject({});
    return connection_.ready();
}

} // namespace cli
