/*
 * Renders the compiled-in application SVG into a QIcon at seven square sizes. The library's
 * resources are registered once before the first read.
 */
#include "gui/theme/app_icon.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "core/log.hpp"

// The icon lives in this static library; its resources must be registered by hand.
static void init_app_icon_resource() {
    // A function-local static initialises only once, so Q_INIT_RESOURCE runs a single time however
    // often the icon is asked for.
    static const bool done = [] {
        Q_INIT_RESOURCE(app_icon);
        return true;
    }();
    (void)done;
}

namespace orlune {

QIcon application_icon() {
    init_app_icon_resource();
    QSvgRenderer renderer(QStringLiteral(":/app/io.github.orlune.Orlune.svg"));
    if (!renderer.isValid()) {
        log_warning("Orlune", "The application icon cannot be drawn");
        return {};
    }
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // The transparent fill keeps every pixel the SVG does not paint see-through.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace orlune
