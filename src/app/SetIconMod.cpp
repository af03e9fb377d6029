/*
 * Builds one icon from three PNG sizes in the resources and puts it on a window and, on request,
 * on its top-level owner and the application.
 */
#include "SetIconMod.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace SetIconMod {

using namespace Qt::Literals::StringLiterals;

QIcon programIcon(const QString &resourceName)
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(u":/icons/"_s + resourceName + u"-"_s + QString::number(size) + u".png"_s, QSize(size, size));
    return icon;
}

static QWidget *topLevelOwner(QWidget *window)
{
    QWidget *owner = window;
    // A window without a parent is its own owner; otherwise each round climbs to the window
    // holding the parent.
    while (owner->parentWidget() && owner->parentWidget() != owner)
        owner = owner->parentWidget()->window();
    return owner;
}

void SetIcon(QWidget *window, const QString &resourceName, bool alsoApplication)
{
    const QIcon icon = programIcon(resourceName);
    if (alsoApplication) {
        topLevelOwner(window)->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
    window->setWindowIcon(icon);
}

} // namespace SetIconMod
