/*
 * StoreRow is a flat, clickable row showing a store's icon, its name, an optional detail and a
 * spinner. The child widgets let mouse events through to the row, and paintEvent draws only hover,
 * press and focus. redraw maps m_busy and m_detail onto the spinner, the detail label and the
 * accessible description; it runs at construction and after each setter.
 */
#include "screens/StoreRow.h"

#include "screens/ScreenTheme.h"
#include "screens/ScreenWidgets.h"
#include "screens/StoreIconImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace brenvox {

// This returns the first user-perceived character, which may span several QChars. Example: "é"
// written as e followed by a combining accent returns both QChars. If the finder reports no
// boundary past 0, one QChar is taken instead.
QString firstLetter(const QString &name)
{
    if (name.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : 1);
}

StoreRow::StoreRow(const QString &name, const std::optional<QString> &icon, const std::optional<QString> &detail,
                   bool busy, QWidget *parent)
    : QPushButton(parent)
    , m_name(name)
    , m_detail(detail)
    , m_busy(busy)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(theme::storeRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(name);

    const QString letter = firstLetter(name);
    // The letter is captured by value. The placeholder fills the brand colour at 15% alpha and
    // draws the letter on top; an empty name gets only the tint.
    auto placeholder = [letter](QPainter &painter, const QRectF &rect) {
        QColor tint = theme::brand();
        tint.setAlphaF(0.15f);
        painter.fillRect(rect, tint);
        if (letter.isEmpty())
            return;
        painter.setPen(theme::brand());
        painter.setFont(theme::font(theme::TextStyle::headline));
        painter.drawText(rect, Qt::AlignCenter, letter);
    };

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(12);
    m_icon = new StoreIconImage(placeholder, theme::storeIconSize, theme::storeIconRadius, this);
    row->addWidget(m_icon);
    auto *nameLabel = theme::label(name, theme::TextStyle::body, this);
    nameLabel->setWordWrap(false);
    // The Ignored width policy keeps a long name from widening the row; the label takes whatever
    // space the stretch gives it.
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(nameLabel, 1);
    m_detailLabel = theme::label(QString(), theme::TextStyle::caption, this);
    m_detailLabel->setWordWrap(false);
    theme::setTextColor(m_detailLabel, theme::secondary(this));
    row->addWidget(m_detailLabel);
    m_spinner = new Spinner(Spinner::Size::small, this);
    row->addWidget(m_spinner);

    // Clicks anywhere on the row are the row's.
    for (QWidget *child : { static_cast<QWidget *>(m_icon), static_cast<QWidget *>(nameLabel),
                            static_cast<QWidget *>(m_detailLabel), static_cast<QWidget *>(m_spinner) })
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_icon->setIcon(icon);
    redraw();
}

void StoreRow::paintEvent(QPaintEvent *)
{
    // A plain row: only hover, press and keyboard focus show.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle is inset by 1 pixel, so the 2-pixel focus outline is not cut off at the
    // widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = palette().color(QPalette::Highlight);
    // Pressed wins over hovered, and a disabled row shows no hover fill.
    if (isDown())
        fill.setAlphaF(0.22f);
    else if (underMouse() && isEnabled())
        fill.setAlphaF(0.10f);
    else
        fill = Qt::transparent;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(r, 6, 6);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRoundedRect(r, 6, 6);
    }
}

void StoreRow::setDetail(const std::optional<QString> &detail)
{
    m_detail = detail;
    redraw();
}

void StoreRow::setBusy(bool busy)
{
    m_busy = busy;
    redraw();
}

void StoreRow::redraw()
{
    m_spinner->setVisible(m_busy);
    m_detailLabel->setText(m_detail.value_or(QString()));
    // While busy, the spinner replaces the detail label; with no detail, the label stays hidden.
    m_detailLabel->setVisible(!m_busy && m_detail.has_value());
    // Assistive tools hear 處理中 while the row is busy, otherwise the detail text, or nothing when
    // there is no detail.
    setAccessibleDescription(m_busy ? u"處理中"_s : m_detail.value_or(QString()));
}

} // namespace brenvox
