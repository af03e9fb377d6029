#pragma once

#include <QString>

namespace base {

enum class MessageIcon { None, Critical, Information };

// The title every message box without a title of its own shows.
QString applicationTitle();

// Message boxes with one OK button, shown modally by the front ends that have them.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // An empty title stands for the application title.
    virtual void show(const QString &text, const QString &title, MessageIcon icon) = 0;
};

} // namespace base
