#pragma once

#include <QString>

// The window's status label and main button, as the window's logic writes and reads
// them. The window implements them over its widgets; tests use memory forms.
namespace app {

enum class TextAlignment { Left, Center };

class StatusLabel {
public:
    virtual ~StatusLabel() = default;
    virtual void setCaption(const QString &caption) = 0;
    virtual QString caption() const = 0;
    virtual void setFontSize(double points) = 0;
    virtual void setAlignment(TextAlignment alignment) = 0;
};

class MainButton {
public:
    virtual ~MainButton() = default;
    virtual void setCaption(const QString &caption) = 0;
    virtual QString caption() const = 0;
    virtual void setTag(const QString &tag) = 0;
    virtual QString tag() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

} // namespace app
