#pragma once

#include <QString>

// Texts of the main window's own steps.
namespace i18n {

// The step the main button runs when it is pressed.
enum class MainButtonStep { Connect, Update, Close };

// The main button's caption as the window is made, which the languages without a
// Connect caption of their own keep.
QString firstConnectCaption();

// The main button's caption once a device has answered Connect.
QString updateButtonCaption(int code);

// The caption of the main button while a press runs step, in the language of code.
// Connect in a language without a Connect caption of its own (codes 5 and 7) is the
// first caption.
QString mainButtonCaption(MainButtonStep step, int code);

} // namespace i18n
