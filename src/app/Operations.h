#pragma once

#include <functional>

namespace app {

// Which operation of the window is giving turns, and whether the owner has closed
// the window meanwhile. Every handler of a control goes through it, so that one
// place decides what may run inside the turns of another:
//
//   - a step (Connect, Update, List Courses) starts only while nothing runs: a
//     second step would start a second download run on the same temporary files;
//   - a list button waits while a list loop runs (another list button's, the region
//     refill, or a step's fill of the course list or save of the transfer list),
//     since it would walk rows that the other one is changing; inside a step's
//     other turns it runs;
//   - the region refill of a chosen country runs at once, also inside a step or a
//     list operation: none of them walks the region box;
//   - a close while anything runs hides the window and unwinds the operation at its
//     next turn; the window closes once nothing runs any more.
class Operations {
public:
    // A step of the main button or of List Courses. False when it was ignored. A
    // cancellation ends it quietly.
    bool runStep(const std::function<void()> &step);
    // The operation of a list button. False when it was ignored. A cancellation
    // ends it quietly.
    bool runListOperation(const std::function<void()> &operation);
    // The region refill of a chosen country: it always runs; list buttons wait
    // meanwhile. A cancellation ends it quietly.
    void runRegionRefill(const std::function<void()> &refill);
    // A list loop inside a running step (the course list fill, the transfer list
    // save): list buttons wait meanwhile; a cancellation passes on to the step.
    void runListLoop(const std::function<void()> &loop);

    // The owner closes the window. True when it may close now; false when an
    // operation runs, which then unwinds at its next turn.
    bool requestClose();
    // True once the operations that ran at a close request have ended: the window
    // closes now.
    bool closeDue() const { return cancelRequested_ && !anyRunning(); }
    // The main button's Close ends the program, except while a step runs.
    bool closeButtonMayClose() const { return !stepRunning_; }
    // Applying the window texts may clear blnProceed only while no step runs: a
    // language chosen during a download must not pause it.
    bool mayClearProceed() const { return !stepRunning_; }
    // Called at every turn: unwinds the running operation with base::Cancelled after
    // a close request.
    void throwIfCancelled() const;

    bool stepRunning() const { return stepRunning_; }
    bool listRunning() const { return listRunning_; }
    bool anyRunning() const { return stepRunning_ || listRunning_; }
    bool cancelRequested() const { return cancelRequested_; }

private:
    bool stepRunning_ = false;
    bool listRunning_ = false;
    bool cancelRequested_ = false;
};

} // namespace app
