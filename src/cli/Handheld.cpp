#include "Handheld.h"

namespace cli {

Handheld::Handheld(QString root, std::unique_ptr<device::WindowsCE> ce, const base::Session &base, base::Turn turn,
                   QTextStream *live)
    : root_(std::move(root))
    , ce_(std::move(ce))
    , status_(live)
    , progress_(live)
{
    session_.intLanguage = base.intLanguage;
    session_.strTempFolder = base.strTempFolder;
    session_.strCountyFile = base.strCountyFile;
    if (ce_)
        link_ = std::make_unique<device::DeviceLink>(*ce_, session_, std::move(turn), messages_, status_, progress_);
}

bool Handheld::connect()
{
    if (!link_)
        return false;
    // The window pauses on the serial number so that a person can read it; the
    // command line prints it and goes on.
    connection_ = link_->connectHandheld(0);
    return connection_.ready();
}

} // namespace cli
