#pragma once

#include <QString>

#include <optional>

// Texts of the main window's own steps.
namespace i18n {

// The step the main button runs when it is pressed.
enum class MainButtonStep { Connect, Update, Close };

// The main button's caption once a device has answered Connect.
QString updateButtonCaption(int code);

// The caption of the main button while it runs step, in the language of code:
// nothing where the language has no Connect caption of its own (codes 5 and 7),
// which leaves the button's own.
std::optional<QString> mainButtonCaption(MainButtonStep step, int code);

} // namespace i18n
