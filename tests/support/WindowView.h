#pragma once

#include "base/Session.h"
#include "support/RecordingSeams.h"
#include "WindowControls.h"
#include "WindowSink.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace app {

class MemoryStatusLabel : public StatusLabel {
public:
    void setCaption(const QString &caption) override { caption_ = caption; }
    QString caption() const override { return caption_; }
    void setFontSize(double points) override { fontSize = points; }
    void setAlignment(TextAlignment a) override { alignment = a; }

    double fontSize = 8.25;
    TextAlignment alignment = TextAlignment::Center;

private:
    QString caption_;
};

} // namespace app

// What the owner would see of the update flow in the window: its status label and
// the message boxes, as the window's own rendering fills them, in memory.
struct WindowView {
    explicit WindowView(const base::Session &session, base::Progress *progress = nullptr)
        : sink(session, status, messages, progress ? *progress : noProgress, [this] { ++focusCalls; })
    {
    }
    WindowView(const WindowView &) = delete;
    WindowView &operator=(const WindowView &) = delete;

    QStringList shown() const
    {
        QStringList texts;
        for (const base::ShownMessage &message : messages.shown)
            texts.append(message.text);
        return texts;
    }
    void show(const app::WindowMessage &message) { sink.show(message); }

    base::NoProgress noProgress;
    app::MemoryStatusLabel status;
    base::RecordingMessageBoxes messages;
    int focusCalls = 0;
    app::WindowSink sink;
};
