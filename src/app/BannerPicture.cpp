#include "BannerPicture.h"

#include <QPainter>

using namespace Qt::Literals::StringLiterals;

namespace app {

BannerPicture::BannerPicture(QWidget *parent)
    : QLabel(parent)
    // QIcon finds banner@2x.jpg beside banner.jpg by itself.
    , picture_(u":/images/banner.jpg"_s)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setPixmap(picture_.pixmap(kSize, devicePixelRatioF()));
}

void BannerPicture::paintEvent(QPaintEvent *)
{
    // The density is read at every paint: the window may have moved to another screen.
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), picture_.pixmap(kSize, devicePixelRatioF()));
}

} // namespace app
