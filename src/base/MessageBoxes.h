#pragma once

#include <QList>
#include <QString>

namespace base {

enum class MessageIcon { None, Critical, Information };

// The title every message box without a title of its own shows.
QString applicationTitle();

// Message boxes with one OK button. The program shows them modally; tests record them.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // An empty title stands for the application title.
    virtual void show(const QString &text, const QString &title, MessageIcon icon) = 0;
};

struct ShownMessage {
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
};

class RecordingMessageBoxes : public MessageBoxes {
public:
    void show(const QString &text, const QString &title, MessageIcon icon) override;

    QList<ShownMessage> shown;
};

} // namespace base
