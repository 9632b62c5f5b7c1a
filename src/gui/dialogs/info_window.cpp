#include "gui/dialogs/info_window.hpp"

#include <QScrollBar>
#include <QWheelEvent>

#include "core/i18n.hpp"
#include "gui/theme/theme.hpp"

namespace orlune {

QString text_of(std::string_view key) {
    return QString::fromStdString(_(key));
}

WheelStepper::WheelStepper(QScrollArea* area) : QObject(area), area_(area) {
    area->verticalScrollBar()->setSingleStep(STEP_PX);
    area->viewport()->installEventFilter(this);
}

bool WheelStepper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    remainder_ += wheel->angleDelta().y();
    const int notches = remainder_ / QWheelEvent::DefaultDeltasPerStep;
    remainder_ -= notches * QWheelEvent::DefaultDeltasPerStep;
    QScrollBar* bar = area_->verticalScrollBar();
    // Wheel away from the user (positive delta) scrolls up.
    bar->setValue(bar->value() - notches * bar->singleStep());
    return true;
}

InfoWindow::InfoWindow(QWidget* owner, std::string_view title_key, QSize size)
    : owner_(owner), title_key_(title_key), size_(size) {}

InfoWindow::~InfoWindow() {
    delete window_.data();
}

void InfoWindow::toggle() {
    if (is_open())
        discard();
    else
        show();
}

void InfoWindow::discard() {
    // Deleted at once rather than left to the deferred delete of a closed window, so that a
    // window built right after never meets the old one.
    delete window_.data();
}

void InfoWindow::show() {
    if (window_ && !window_->isVisible()) discard(); // closed, its deletion still pending
    if (window_) {
        window_->raise();
        window_->activateWindow();
        if (takes_focus()) window_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A window of the main window: it stays above it and goes with it.
    auto* window = new QWidget(owner_, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QString::fromUtf8(title_key_.data(), qsizetype(title_key_.size())));
    window->setWindowTitle(text_of(title_key_));
    window->resize(size_);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(theme::BG));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window_ = window;
    build(window);
    window->show();
    if (takes_focus()) {
        window->activateWindow();
        window->setFocus(Qt::OtherFocusReason);
    }
}

void InfoWindow::update_language() {
    if (!is_open()) return;
    discard();
    show();
}

QScrollArea* InfoWindow::make_scroll_area(QWidget* window, QWidget* content) {
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("scroll_area"));
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    new WheelStepper(area);
    return area;
}

QPushButton* InfoWindow::make_close_button(QWidget* parent, QWidget* window) {
    // "Lukk" stays Nynorsk in both languages: it only shows when the icon set is broken.
    QPushButton* button = make_icon_button("lukk", QStringLiteral("Lukk"), parent);
    button->setObjectName(QStringLiteral("close_button"));
    QObject::connect(button, &QPushButton::clicked, window, &QWidget::close);
    return button;
}

} // namespace orlune
