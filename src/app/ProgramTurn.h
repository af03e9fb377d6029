#pragma once

#include "base/Turn.h"
#include "Operations.h"

namespace app {

// The program's turn: processes pending window events, at most every few
// milliseconds so that turns in tight loops stay cheap while the window still
// repaints and takes clicks; unwinds the running operation with base::Cancelled once
// the user has closed the program.
base::Turn makeProgramTurn(Operations &operations);

} // namespace app
