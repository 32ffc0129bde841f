#pragma once

#include "shell/ScreenContext.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;

namespace brenvox {

class FindPanel;
class OverlayView;
class SettingsView;
class ShellSettings;
class StoreSwitcher;

// A window-modal panel over the workspace: a dimmed backdrop that takes every click, and the
// sheet's content on a card. The workspace beneath takes no input while it shows.
class SheetHost : public QWidget
{
    Q_OBJECT

public:
    explicit SheetHost(QWidget *parent = nullptr);

    // Replaces the content (the old one is deleted later: it may be in its own slot).
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    QWidget *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *m_card;
    QPointer<QWidget> m_content;
};

// The signed-in screen: the one workspace web view, the loading cover while the page is not
// ready, the offline or error overlay, and the settings or store sheet. Redraws from the
// workspace's published state alone; the web view and its find bar come from the workspace, the
// view when the workspace makes it (the web engine starts with it, after the first paint).
class WorkspaceView : public QWidget
{
    Q_OBJECT

public:
    explicit WorkspaceView(const ScreenContext &context, QWidget *parent = nullptr);
    ~WorkspaceView() override;

    QWidget *cover() const { return m_cover; }
    OverlayView *overlay() const { return m_overlay; }
    SheetHost *sheetHost() const { return m_sheetHost; }
    // The sheet shown now, if any.
    SettingsView *settingsSheet() const;
    StoreSwitcher *storeSheet() const;
    // Made on first use: it needs the web view.
    FindPanel *findBar();
    // Opens the find bar over the page; only while the page is shown (ready, nothing over it).
    void openFindBar();
    bool pageShown() const;
    // What the settings sheet binds; the shell's own objects unless replaced (tests, screenshots).
    // Takes effect the next time the sheet opens.
    void setShellSettings(ShellSettings *settings) { m_settings = settings; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();
    void redrawSheet();
    void layoutLayers();
    void zoomWindow();
    void adoptView();

    ScreenContext m_context;
    // The controller may go first when the application shuts down.
    QPointer<Workspace> m_web;
    ShellSettings *m_settings;
    // The workspace's web view once it exists, our child while we show it.
    QPointer<QWidget> m_view;
    QWidget *m_cover;
    OverlayView *m_overlay;
    SheetHost *m_sheetHost;
    FindPanel *m_findBar = nullptr;
    std::optional<int> m_shownSheet;
};

} // namespace brenvox
