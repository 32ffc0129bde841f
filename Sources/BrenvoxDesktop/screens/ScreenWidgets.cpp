/*
 * Implements a spinner, a button that swaps its label for a spinner while busy, and a flat button
 * styled as a link. The spinner's timer advances one of ten spokes every 80 ms, and only while the
 * spinner is shown. The busy button owns a small white spinner as a child, hidden until setBusy,
 * and centres it on every resize.
 */
#include "screens/ScreenWidgets.h"

#include "Models.h"
#include "screens/ScreenTheme.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {
constexpr int kSpokes = 10;
}

Spinner::Spinner(Size size, QWidget *parent)
    : QWidget(parent)
    , m_extent(size == Size::small ? 16 : 32)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(u"載入中"_s);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, &Spinner::advance);
}

QSize Spinner::sizeHint() const
{
    return { m_extent, m_extent };
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void Spinner::advance()
{
    // Cycles through 0–9, one step per spoke.
    m_step = (m_step + 1) % kSpokes;
    update();
}

void Spinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    QPen pen;
    // The pen scales with the side but is never thinner than 1.5. At 16 pixels, side / 11 is about
    // 1.45, so 1.5 is used; at 32 it is about 2.9.
    pen.setWidthF(std::max(1.5, side / 11));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        QColor c = base;
        // The newest spoke darkest, trailing off behind it.
        const int age = (m_step - i + kSpokes) % kSpokes;
        c.setAlphaF(float(1.0 - 0.8 * age / kSpokes));
        pen.setColor(c);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        // Each spoke runs from 24% to 44% of the side away from the centre, leaving the middle
        // empty.
        painter.drawLine(QPointF(0, -side * 0.24), QPointF(0, -side * 0.44));
        painter.restore();
    }
}

BusyButton::BusyButton(const QString &text, int labelWidth, QWidget *parent)
    : QPushButton(text, parent)
    , m_text(text)
    , m_spinner(new Spinner(Spinner::Size::small, this))
{
    setAccessibleName(text);
    // The extra 28 pixels allow for the button's padding. The minimum width keeps the button from
    // shrinking when its text is cleared.
    setMinimumWidth(labelWidth + 28);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
}

void BusyButton::setBusy(bool busy)
{
    // Setting the same state again does nothing.
    if (busy == m_busy)
        return;
    m_busy = busy;
    // While busy the text is emptied so that only the spinner shows. Afterwards the text given at
    // construction comes back.
    setText(busy ? QString() : m_text);
    m_spinner->setVisible(busy);
    setAccessibleDescription(busy ? u"處理中"_s : QString());
}

void BusyButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    const QSize s = m_spinner->sizeHint();
    // Keeps the spinner at its hinted size in the middle of the button.
    m_spinner->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

LinkButton::LinkButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setAccessibleName(text);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(u"QPushButton { border: none; padding: 0px; color: palette(link); text-align: left; }"
                  "QPushButton:hover { text-decoration: underline; }"
                  "QPushButton:focus { text-decoration: underline; }"
                  "QPushButton:disabled { color: palette(mid); }"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace brenvox
