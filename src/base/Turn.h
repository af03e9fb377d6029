#pragma once

#include <functional>
#include <utility>

namespace base {

// One turn for the window system: in the program it processes pending window
// events; in tests it can count calls or fire an event at an exact point of a
// running operation. A turn may throw base::Cancelled when the user has closed
// the program meanwhile.
class Turn {
public:
    Turn() = default;
    explicit Turn(std::function<void()> fn)
        : fn_(std::move(fn))
    {
    }

    // Whether there is anything to run: a caller may skip the turns of a loop.
    explicit operator bool() const { return bool(fn_); }

    void operator()() const
    {
        if (fn_)
            fn_();
    }

private:
    std::function<void()> fn_;
};

} // namespace base
