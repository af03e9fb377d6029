#pragma once

#include <QIcon>
#include <QLabel>

namespace app {

// The banner at the top of the main window, drawn from the picture that suits the
// screen: a 330 x 141 pixel picture, and one of twice that for a screen of twice the
// density, so that it stays sharp at every scale and on a move to another screen.
class BannerPicture : public QLabel {
public:
    static constexpr QSize kSize{330, 141};

    explicit BannerPicture(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon picture_;
};

} // namespace app
