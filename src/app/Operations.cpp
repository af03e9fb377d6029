#include "Operations.h"

#include "base/Failure.h"

#include <utility>

namespace app {

namespace {

// Sets a flag for the length of a call, whichever way it ends, and gives back the
// value it had: a loop nested in another one's turn leaves the outer one marked.
class FlagScope {
public:
    explicit FlagScope(bool &flag)
        : flag_(flag)
        , before_(std::exchange(flag, true))
    {
    }
    ~FlagScope() { flag_ = before_; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &flag_;
    bool before_;
};

void runQuietlyCancelled(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const base::Cancelled &) {
    }
}

} // namespace

bool Operations::runStep(const std::function<void()> &step)
{
    if (anyRunning())
        return false;
    const FlagScope running(stepRunning_);
    runQuietlyCancelled(step);
    return true;
}

bool Operations::runListOperation(const std::function<void()> &operation)
{
    if (listRunning_)
        return false;
    const FlagScope running(listRunning_);
    runQuietlyCancelled(operation);
    return true;
}

void Operations::runRegionRefill(const std::function<void()> &refill)
{
    const FlagScope running(listRunning_);
    runQuietlyCancelled(refill);
}

void Operations::runListLoop(const std::function<void()> &loop)
{
    const FlagScope running(listRunning_);
    loop();
}

bool Operations::requestClose()
{
    if (!anyRunning())
        return true;
    cancelRequested_ = true;
    return false;
}

void Operations::throwIfCancelled() const
{
    if (cancelRequested_)
        throw base::Cancelled();
}

} // namespace app
