#pragma once

#include <QString>

// Texts of the main window's own steps.
namespace i18n {

// The main button's caption once a device has answered Connect.
QString updateButtonCaption(int code);

} // namespace i18n
