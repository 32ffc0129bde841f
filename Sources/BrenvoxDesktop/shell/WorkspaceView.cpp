#include "shell/WorkspaceView.h"

#include "screens/OverlayView.h"
#include "screens/ScreenTheme.h"
#include "screens/ScreenWidgets.h"
#include "screens/SettingsView.h"
#include "screens/StoreSwitcher.h"
#include "shell/WindowChrome.h"
#include "workspace/Workspace.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace brenvox {

SheetHost::SheetHost(QWidget *parent)
    : QWidget(parent)
    , m_card(new QWidget(this))
{
    m_card->setObjectName(u"sheetCard"_s);
    m_card->setAutoFillBackground(true);
    m_card->setBackgroundRole(QPalette::Window);
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(u"#sheetCard { background-color: palette(window); border-radius: 10px; }"_s);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    m_card->setGraphicsEffect(shadow);
    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(0, 0, 0, 0);
    // The card sits in the top half, like a sheet dropping from the title bar.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 48, 20, 20);
    outer->addWidget(m_card, 0, Qt::AlignHCenter | Qt::AlignTop);
    outer->addStretch(1);
}

void SheetHost::setContent(QWidget *content)
{
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        m_card->layout()->addWidget(content);
        content->show();
    }
}

void SheetHost::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 90));
}

void SheetHost::mousePressEvent(QMouseEvent *event)
{
    // Window-modal: the backdrop swallows clicks meant for the workspace.
    event->accept();
}

WorkspaceView::WorkspaceView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_web(context.web)
    , m_settings(context.settings)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    // 1. The one workspace web view (adoptView), beneath everything. 2. The loading cover.
    m_cover = new QWidget(this);
    m_cover->setAutoFillBackground(true);
    m_cover->setBackgroundRole(QPalette::Window);
    auto *coverLayout = new QVBoxLayout(m_cover);
    coverLayout->addStretch(1);
    coverLayout->addWidget(new Spinner(Spinner::Size::regular, m_cover), 0, Qt::AlignHCenter);
    auto *loading = theme::label(u"載入工作區…"_s, theme::TextStyle::body, m_cover);
    loading->setAlignment(Qt::AlignCenter);
    loading->setWordWrap(false);
    theme::setTextColor(loading, theme::secondary(this));
    coverLayout->addWidget(loading, 0, Qt::AlignHCenter);
    coverLayout->addStretch(1);
    m_cover->setAccessibleName(loading->text());

    // 3. The overlay. 4. The sheet.
    m_overlay = new OverlayView(context.session, context.web, this);
    m_sheetHost = new SheetHost(this);
    m_sheetHost->hide();

    connect(context.web, &Workspace::readyChanged, this, &WorkspaceView::redraw);
    connect(context.web, &Workspace::overlayChanged, this, &WorkspaceView::redraw);
    connect(context.web, &Workspace::retryAtChanged, this, &WorkspaceView::redraw);
    connect(context.web, &Workspace::sheetChanged, this, &WorkspaceView::redrawSheet);
    connect(context.web, &Workspace::windowZoomRequested, this, &WorkspaceView::zoomWindow);
    connect(context.web, &Workspace::viewCreated, this, &WorkspaceView::adoptView);
    adoptView();
    redraw();
    redrawSheet();
    layoutLayers();
}

WorkspaceView::~WorkspaceView()
{
    // The web view belongs to the controller: hand it back instead of deleting it with us.
    if (m_view && m_view->parent() == this) {
        m_view->hide();
        m_view->setParent(nullptr);
    }
}

void WorkspaceView::adoptView()
{
    // Asking for the view would make it: only one that exists is taken, never recreated.
    if (m_view || !m_web || !m_web->hasView())
        return;
    m_view = m_web->widget();
    m_view->setParent(this);
    m_view->lower();
    m_view->setGeometry(rect());
    m_view->setEnabled(!m_shownSheet);
    m_view->show();
}

FindPanel *WorkspaceView::findBar()
{
    if (!m_findBar && m_web) {
        // Over the page only, centred in the title strip that the page draws.
        m_findBar = m_web->createFindBar(this);
        m_findBar->setTop(std::max(0, (WindowChrome::kStripHeight - m_findBar->sizeHint().height()) / 2));
        // Making the bar makes the view, which viewCreated has brought in by now.
        m_findBar->stackUnder(m_overlay);
    }
    return m_findBar;
}

SettingsView *WorkspaceView::settingsSheet() const
{
    return qobject_cast<SettingsView *>(m_sheetHost->content());
}

StoreSwitcher *WorkspaceView::storeSheet() const
{
    return qobject_cast<StoreSwitcher *>(m_sheetHost->content());
}

bool WorkspaceView::pageShown() const
{
    return m_web && m_web->ready() && m_web->overlay().kind == Overlay::Kind::none && !m_web->sheet();
}

void WorkspaceView::openFindBar()
{
    if (pageShown())
        findBar()->open();
}

void WorkspaceView::redraw()
{
    Workspace *web = m_web;
    if (!web)
        return;
    // Nothing to search while the page is covered or on its way.
    if (!pageShown() && m_findBar && m_findBar->isOpen())
        m_findBar->close();
    const Overlay overlay = web->overlay();
    m_cover->setVisible(!web->ready() && overlay.kind == Overlay::Kind::none);
    switch (overlay.kind) {
    case Overlay::Kind::none:
        m_overlay->hide();
        break;
    case Overlay::Kind::offline:
        m_overlay->setContent(u"wifi-slash"_s, u"目前沒有網路連線"_s, u"連線恢復後會自動重新載入。"_s, std::nullopt);
        m_overlay->show();
        break;
    case Overlay::Kind::error:
        m_overlay->setContent(u"exclamationmark-triangle"_s, u"無法載入工作區"_s, overlay.text, web->retryAt());
        m_overlay->show();
        break;
    }
    m_sheetHost->raise();
}

void WorkspaceView::redrawSheet()
{
    if (!m_web)
        return;
    const std::optional<Sheet> sheet = m_web->sheet();
    const std::optional<int> wanted = sheet ? std::optional<int>(int(*sheet)) : std::nullopt;
    if (wanted == m_shownSheet)
        return;
    m_shownSheet = wanted;
    if (sheet && m_findBar && m_findBar->isOpen())
        m_findBar->close();
    // What lies beneath a sheet takes no input and no focus.
    const bool modal = sheet.has_value();
    if (m_view)
        m_view->setEnabled(!modal);
    m_overlay->setEnabled(!modal);
    if (!sheet) {
        m_sheetHost->setContent(nullptr);
        m_sheetHost->hide();
        if (m_view)
            m_view->setFocus();
        return;
    }
    QWidget *content = nullptr;
    if (*sheet == Sheet::settings)
        content = new SettingsView(m_context.session, m_context.web, m_settings);
    else
        content = new StoreSwitcher(m_context.session, m_context.web);
    m_sheetHost->setContent(content);
    m_sheetHost->show();
    m_sheetHost->raise();
    // Keys go to the sheet: Return for "完成", Escape for "取消".
    if (auto *switcher = qobject_cast<StoreSwitcher *>(content))
        switcher->focusFirst();
    else
        static_cast<SettingsView *>(content)->launchSwitch()->setFocus(Qt::TabFocusReason);
}

void WorkspaceView::zoomWindow()
{
    // Only a window around the page: a page shown on its own has no title bar to stand for.
    if (m_view && m_view->parent() == this)
        WindowChrome::zoom(window());
}

void WorkspaceView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void WorkspaceView::layoutLayers()
{
    // Every layer fills the whole area, the page up to the window's top edge.
    if (m_view && m_view->parent() == this)
        m_view->setGeometry(rect());
    m_cover->setGeometry(rect());
    m_overlay->setGeometry(rect());
    m_sheetHost->setGeometry(rect());
}

} // namespace brenvox
