// Renders one SVG flag into PNG files of given sizes, at build time:
//   flag-render <flag.svg> <width>x<height>=<out.png> [<width>x<height>=<out.png> ...]
// The flag is stretched to fill each size exactly, so the picture covers its button.

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QStringList>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

int fail(const QString &message)
{
    QTextStream(stderr) << "flag-render: " << message << '\n';
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return fail(u"usage: flag-render <flag.svg> <width>x<height>=<out.png> ..."_s);

    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid())
        return fail(u"cannot read "_s + args.at(1));

    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &target = args.at(i);
        const qsizetype equals = target.indexOf(u'=');
        const QStringList size = target.left(equals).split(u'x');
        bool widthOk = false;
        bool heightOk = false;
        const int width = size.value(0).toInt(&widthOk);
        const int height = size.value(1).toInt(&heightOk);
        if (equals < 0 || size.size() != 2 || !widthOk || !heightOk || width <= 0 || height <= 0)
            return fail(u"bad target "_s + target);
        const QString outPath = target.mid(equals + 1);

        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
            renderer.render(&painter, QRectF(0, 0, width, height));
        }
        // Written whole or not at all, so a broken build never leaves a torn picture.
        QSaveFile out(outPath);
        if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit())
            return fail(u"cannot write "_s + outPath);
    }
    return 0;
}
